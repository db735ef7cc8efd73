#!/bin/bash
# The bash completion completes commands, options and option values.
# Usage: complete.sh COMPLETION_FILE.  Exit 77 (skipped) without the
# bash-completion package, whose helpers the completion uses.
if [ ! -r /usr/share/bash-completion/bash_completion ]; then
    echo "bash-completion is not installed (apt-get install bash-completion): skipped"
    exit 77
fi
. /usr/share/bash-completion/bash_completion
. "$1"

complete_line() {
    COMP_LINE=$1
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _zrn5130 zrn5130 "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    echo "${COMPREPLY[*]}"
}

failed=0
expect() {
    local got
    got=$(complete_line "$1")
    if [ "$got" != "$2" ]; then
        echo "'$1': completed as '$got', not '$2'"
        failed=1
    fi
}
expect "zrn5130 sw" "sweep"
expect "zrn5130 s" "solve send sweep"
expect "zrn5130 p" "plan"
expect "zrn5130 plan x.cfg --mode " "sa7025 epm both"
expect "zrn5130 sweep x.cfg --fr" "--from"
expect "zrn5130 send x.cfg --w" "--wait-lock --words"
expect "zrn5130 i" "init"
expect "zrn5130 decode --mode " "sa7025 epm"
expect "zrn5130 help s" "solve send sweep"
expect "zrn5130 --si" "--simulate"
expect "zrn5130 --link f" "ftdi ftdi:"
expect "zrn5130 words --" "--format --json --help"
expect "zrn5130 words x.cfg --format " "text c json"
[ "$failed" = 0 ] && echo "every line completed as expected"
exit "$failed"
