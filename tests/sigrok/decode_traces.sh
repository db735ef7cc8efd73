#!/bin/sh
# The sigrok decoder reads the program's own traces as the program sees them:
# for both device modes, both A-word lengths and both SA7025 prescaler cases,
# the words it decodes from a `send --trace` recording are the words `words`
# prints, and the fields it shows are the fields `decode` reads; on the lock
# line it marks the lock time that `send` prints.
#
# Usage: decode_traces.sh ZRN5130 DECODERS_DIR INIT_CFG
# Exit 77 (skipped) where sigrok-cli is not installed.
set -eu
program=$1
decoders=$2
init=$3

if ! command -v sigrok-cli >/dev/null 2>&1; then
    echo "sigrok-cli is not installed (apt-get install sigrok-cli): the decoder test is skipped"
    exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# mode (line 24), A-word length (line 25), prescaler (line 8)
for case in "0 0 1" "0 0 2" "0 1 1" "0 1 2" "1 0 1" "1 1 1"; do
    set -- $case
    mode=$1 long=$2 pr=$3
    name="mode $mode, long $long, pr $pr"
    cfg=$scratch/s.cfg
    # NM1 1234, NM2 9, NM3 5 (lines 5-7) give the SA7025 A word fields to read.
    awk -v mode="$mode" -v long="$long" -v pr="$pr" 'BEGIN { RS = "\n"; ORS = "\n" }
        NR == 5 { print "1234\r"; next } NR == 6 { print "9\r"; next }
        NR == 7 { print "5\r"; next } NR == 8 { print pr "\r"; next }
        NR == 24 { print mode "\r"; next } NR == 25 { print long "\r"; next }
        { print }' "$init" >"$cfg"
    rm -f "$scratch/t.vcd"
    "$program" send "$cfg" --simulate --trace "$scratch/t.vcd" >/dev/null || true
    "$program" words "$cfg" | tr '\t' ' ' >"$scratch/words"

    SIGROKDECODE_DIR=$decoders sigrok-cli -I vcd -i "$scratch/t.vcd" \
        -P zrn5130:clock=clock:data=data:strobe=strobe -A zrn5130=words \
        | sed 's/^[^:]*: //' >"$scratch/decoded"
    count=$(wc -l <"$scratch/decoded")
    if [ "$count" -lt 2 ] || ! grep -q '^A[01] ' "$scratch/decoded"; then
        echo "$name: the decoder found $count words, no A word among them:"
        cat "$scratch/decoded"
        failed=1
        continue
    fi
    while read -r word; do
        if ! grep -qx "$word" "$scratch/words"; then
            echo "$name: decoded '$word', which 'words' does not print:"
            cat "$scratch/words"
            failed=1
        fi
    done <"$scratch/decoded"

    # The fields, read with the mode given.
    mode_name=SA7025
    [ "$mode" = 1 ] && mode_name=EPM
    SIGROKDECODE_DIR=$decoders sigrok-cli -I vcd -i "$scratch/t.vcd" \
        -P "zrn5130:clock=clock:data=data:strobe=strobe:mode=$mode_name" -A zrn5130=fields \
        | sed 's/^[^:]*: //' | grep -v 'lead-in\|^fixed' | tr '\n' ' ' >"$scratch/fields"
    # shellcheck disable=SC2046
    "$program" decode --mode "$(echo "$mode_name" | tr 'A-Z' 'a-z')" \
        $(cut -d' ' -f2 "$scratch/decoded") \
        | awk -F '\t' 'NF == 3 && $1 ~ /^(A0|A1|B|C|D|E)$/ {
              # Without a B word both splits of the SA7025 A word are shown;
              # the decoder reads it as the program does then, as PR 2.
              f = $3
              if (f ~ /^PR 1: /) next
              sub(/^PR 2: /, "", f)
              printf "%s ", f }' \
        | tr -s ' ' >"$scratch/expected"
    if [ "$(tr -s ' ' <"$scratch/fields")" != "$(cat "$scratch/expected")" ]; then
        echo "$name: the decoder's fields"
        cat "$scratch/fields"; echo
        echo "differ from those 'decode' reads"
        cat "$scratch/expected"; echo
        failed=1
    fi
done
# The lock time the decoder marks on the optional lock channel is the one
# send prints: both count from the rising strobe edge of the last word.  The
# two read the same clock a few microseconds apart, so they may differ by the
# last digit's rounding.
rm -f "$scratch/t.vcd"
sent=$("$program" send "$init" --simulate --trace "$scratch/t.vcd" |
    sed -n 's/^lock time \([0-9.]*\) ms after the rising strobe edge of the A word$/\1/p')
marked=$(SIGROKDECODE_DIR=$decoders sigrok-cli -I vcd -i "$scratch/t.vcd" \
    -P zrn5130:clock=clock:data=data:strobe=strobe:lock=lock -A zrn5130=locks |
    sed -n 's/^[^:]*: Lock \([0-9.]*\) ms after the strobe$/\1/p')
if ! awk -v a="$sent" -v b="$marked" \
    'BEGIN { d = a - b; exit !(a != "" && b != "" && d <= 0.1001 && d >= -0.1001) }'; then
    echo "send gave the lock time '$sent' ms, the decoder marked '$marked' ms"
    failed=1
fi
# Without the lock channel there is no lock mark.
if SIGROKDECODE_DIR=$decoders sigrok-cli -I vcd -i "$scratch/t.vcd" \
    -P zrn5130:clock=clock:data=data:strobe=strobe -A zrn5130=locks | grep -q Lock; then
    echo "a lock time was marked without the lock channel"
    failed=1
fi

# A trace on standard output goes straight into sigrok-cli, the report to
# standard error: the words it decodes are the words of the file, in order.
"$program" words "$init" | tr '\t' ' ' >"$scratch/words"
"$program" send "$init" --simulate --bit-period 10 --trace - 2>"$scratch/report" |
    SIGROKDECODE_DIR=$decoders sigrok-cli -I vcd -i - \
        -P zrn5130:clock=clock:data=data:strobe=strobe -A zrn5130=words |
    sed 's/^[^:]*: //' >"$scratch/piped"
if ! printf 'D\nC\nB\nA0\n' | while read -r name; do grep "^$name " "$scratch/words"; done |
    cmp -s - "$scratch/piped" || ! grep -q '^Locked$' "$scratch/report"; then
    echo "send --trace - | sigrok-cli -i - decoded:"
    cat "$scratch/piped"
    echo "with the report:"
    cat "$scratch/report"
    failed=1
fi

[ "$failed" = 0 ] && echo "every trace decoded as the program sees it"
exit "$failed"
