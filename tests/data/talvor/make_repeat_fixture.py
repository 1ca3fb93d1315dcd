import random, sys
# Writes repeat_ref.fa and repeat_reads.fq (python3 make_repeat_fixture.py 11 5000 40):
# two chromosomes that share one exact 300-base segment; reads from that
# segment carry 2 to 5 substitutions and low qualities in their first half.
rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 7)
chrom_len = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
nreads = int(sys.argv[3]) if len(sys.argv) > 3 else 400
def rand(n): return ''.join(rng.choice('acgt') for _ in range(n))
seg = rand(300)
a = rand(chrom_len); b = rand(chrom_len)
pa, pb = chrom_len // 3, chrom_len // 2
a = a[:pa] + seg + a[pa+300:]
b = b[:pb] + seg + b[pb+300:]
with open('repeat_ref.fa', 'w') as f:
    for name, s in (('chrA', a), ('chrB', b)):
        f.write('>' + name + '\n')
        for i in range(0, len(s), 60): f.write(s[i:i+60].upper() + '\n')
L = 100
comp = {'A':'T','C':'G','G':'C','T':'A'}
with open('repeat_reads.fq', 'w') as f:
    for i in range(nreads):
        off = rng.randrange(0, 300 - L + 1)
        r = list(seg[off:off+L].upper())
        q = ['I'] * L
        for p in rng.sample(range(L // 2), rng.randint(2, 5)):
            r[p] = rng.choice([c for c in 'ACGT' if c != r[p]])
            q[p] = '#'
        for p in rng.sample(range(L // 2), 8): q[p] = rng.choice('#$%&')
        s = ''.join(r)
        if rng.random() < 0.5:
            s = ''.join(comp[c] for c in reversed(s)); q = q[::-1]
        f.write('@rep%d\n%s\n+\n%s\n' % (i, s, ''.join(q)))
