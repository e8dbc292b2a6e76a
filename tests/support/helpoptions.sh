# SPDX-License-Identifier: MIT
# Sourced by the manual page and completion checks.
# help_options: the long options of the "Options:" sections of a help text
# on standard input ("  -h, --help  ..." and "  --type N  ..." lines), one a
# line, sorted; with a section name, that section's only.
help_options()
{
    local only=${1:-}
    awk -v only="$only" '
        /^[^ ].*:$/ { section = $0; next }
        /^$/ { next }
        /^  -/ && section ~ /^Options/ && (only == "" || section == only) {
            line = substr($0, 3)
            sub(/   .*/, "", line)
            n = split(line, names, ", ")
            for (i = 1; i <= n; i++) {
                split(names[i], words, /[ =]/)
                if (words[1] ~ /^--/)
                    print words[1]
            }
        }' | sort -u
}
