# The coefficient filter as a short awk script, the tool a user would
# otherwise reach for:  awk -v t=0.1 -f filter.awk job.out
# Writes the kept lines to standard output and new.out, the pairs to largest_pair.txt.
!on { if (index(substr($0, 1, 200), " Excitation energies and oscillator strengths")) on = 1; next }
!blk {
    if (index(substr($0, 1, 200), " Excited State")) {
        l = substr($0, 1, 200); sub(/ +$/, "", l)
        print l; print l > "new.out"
        n++; max = 0; blk = 1
    }
    next
}
{
    c = substr($0, 18, 183)
    if (c !~ /^[ \t]*[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eEdD][-+]?[0-9]+)?([ \t,\/]|$)/) {
        print " "; print " " > "new.out"
        printf "%8d%8d%8d%10.5f\n", n, io, iu, max > "largest_pair.txt"
        blk = 0; next
    }
    v = c + 0; a = v < 0 ? -v : v
    l = substr($0, 1, 200); sub(/ +$/, "", l)
    if (a >= t) { print " " l; print " " l > "new.out" }
    if (a > (max < 0 ? -max : max)) {
        max = v; gsub(/[AB]/, " ", l); split(l, f, " ")
        io = int(f[1]); iu = int(f[3])
        if (f[2] ~ /^(->|<-)[0-9]+$/) iu = int(substr(f[2], 3))
    }
}
