// Guards the inputs of a run against its outputs: an output file that is the
// same file as an input would be truncated before (or after) it is read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Separators of the aligner's read-file and reference-file lists.
inline constexpr std::string_view kFileListSeparators = ", \"\n";
// Separators of the SAM programs' SAM-file lists.
inline constexpr std::string_view kSamListSeparators = " '\"\n,";

// The names of a file list split at any of the separators; runs of
// separators and separators at either end give no empty names.
std::vector<std::string> split_file_list(const char* list, std::string_view separators);

// The first output that is the same regular file (device and inode) as an
// input, as the cause "Output file OUT is the same file as input file IN";
// empty when none is.  Names that do not exist are no clash.
std::string output_overwriting_input(const std::vector<std::string>& outputs,
                                     const std::vector<std::string>& inputs);
