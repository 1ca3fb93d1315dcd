/*
 * Splits lists of file names and finds an output that is the same existing file as an input,
 * before writing could destroy it. Files are compared by device and inode, so links and different
 * spellings of one path still match. An empty result means no clash.
 */
#include "settings/OutputGuard.h"

#include <sys/stat.h>

namespace {

bool regular_file(const std::string& name, struct stat& info) {
    return stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::vector<std::string> split_file_list(const char* list, std::string_view separators) {
    std::vector<std::string> names;
    const std::string_view text = list ? list : "";
    // Runs of separators yield no empty names: with "," as separator, ",a,,b" gives "a" and "b",
    // and a null list gives none.
    size_t at = text.find_first_not_of(separators);
    while (at != std::string_view::npos) {
        const size_t end = text.find_first_of(separators, at);
        names.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end == std::string_view::npos ? end : text.find_first_not_of(separators, end);
    }
    return names;
}

std::string output_overwriting_input(const std::vector<std::string>& outputs,
                                     const std::vector<std::string>& inputs) {
    for (const std::string& output : outputs) {
        struct stat out;
        // Only a regular file loses its contents when it is opened for writing.
        if (!regular_file(output, out)) continue;
        for (const std::string& input : inputs) {
            struct stat in;
            if (regular_file(input, in) && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
                return "Output file " + output + " is the same file as input file " + input;
        }
    }
    return "";
}
