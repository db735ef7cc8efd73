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

# The words as readline splits the line: at blanks, and around each run of
# the word-break characters "=" and ":", which are words of their own.
split_line() {
    local line=$1 word="" c kind last=""
    COMP_WORDS=()
    for ((n = 0; n < ${#line}; n++)); do
        c=${line:n:1}
        case $c in
            " ") kind=blank ;;
            [=:]) kind=break ;;
            *) kind=text ;;
        esac
        if [[ $kind != "$last" && -n $word ]]; then
            COMP_WORDS+=("$word")
            word=""
        fi
        [[ $kind != blank ]] && word+=$c
        last=$kind
    done
    COMP_WORDS+=("$word")
}

# What the completion offers at the end of the line, and "(nospace)" after
# it when it asks for no space after the word.
nospace=""
compopt() { [[ $* == *"-o nospace"* ]] && nospace=" (nospace)"; }
complete_line() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    split_line "$1"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    nospace=""
    _zrn5130 zrn5130 "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    echo "${COMPREPLY[*]}$nospace"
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
expect "zrn5130 s" "solve send sweep serve"
expect "zrn5130 p" "plan"
expect "zrn5130 plan x.cfg --mode " "sa7025 epm both"
expect "zrn5130 sweep x.cfg --fr" "--from"
expect "zrn5130 send x.cfg --w" "--wait-lock --words"
expect "zrn5130 i" "init"
expect "zrn5130 l" "links"
expect "zrn5130 links --" "--json --help"
expect "zrn5130 decode --mode " "sa7025 epm"
expect "zrn5130 help s" "solve send sweep serve"
expect "zrn5130 --si" "--simulate"
expect "zrn5130 --link f" "ftdi ftdi:"
expect "zrn5130 words --" "--format --json --help"
expect "zrn5130 words x.cfg --format " "text c json"

# A command only in first place: after the program's own options come the
# options it takes there (each once, one link), never a command, which it
# would refuse.
expect "zrn5130 --simulate " "--trace --help --version"
expect "zrn5130 --simulate s" ""
expect "zrn5130 --simulate --" "--trace --help --version"
expect "zrn5130 --link sim " "--trace --help --version"
expect "zrn5130 --link=sim " "--trace --help --version"
expect "zrn5130 --trace t.vcd " "--link --simulate --help --version"
expect "zrn5130 --trace=t.vcd --link ppdev w" ""
expect "zrn5130 --trace t.vcd --simulate " "--help --version"
expect "zrn5130 x " "--link --simulate --trace --help --version"
# A command's options likewise, once each; the help command names one.
expect "zrn5130 send x.cfg --json --j" ""
expect "zrn5130 send x.cfg --simulate --l" ""
expect "zrn5130 sweep x.cfg --send --p" "--port"
expect "zrn5130 serve --l" "--link --listen"
expect "zrn5130 solve x.cfg --save --" "--json --help"
expect "zrn5130 help send " ""

# Links: the GPIO chips of the machine, by path and by the label that
# gpiodetect gives, after "--link " and "--link=" alike; the part before
# the last colon is already on the line, so it is not offered again.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/dev" "$scratch/bin"
_zrn5130_dev=$scratch/dev
expect "zrn5130 --link g" "gpio: (nospace)"
expect "zrn5130 --link gpio:" ""
: >"$scratch/dev/gpiochip0"
: >"$scratch/dev/gpiochip1"
expect "zrn5130 --link gpio:" "/dev/gpiochip0: /dev/gpiochip1:"
printf '%s\n' '#!/bin/sh' \
    'echo "gpiochip0 [pinctrl-bcm2711] (58 lines)"' \
    'echo "gpiochip1 [raspberrypi-exp-gpio] (8 lines)"' >"$scratch/bin/gpiodetect"
chmod +x "$scratch/bin/gpiodetect"
PATH=$scratch/bin:$PATH
expect "zrn5130 --link gpio:" "/dev/gpiochip0: /dev/gpiochip1: pinctrl-bcm2711: raspberrypi-exp-gpio:"
expect "zrn5130 --link gpio:pin" "pinctrl-bcm2711: (nospace)"
expect "zrn5130 --link=gpio:/dev/gpiochip1" "/dev/gpiochip1: (nospace)"
expect "zrn5130 send x.cfg --link=gpio:r" "raspberrypi-exp-gpio: (nospace)"
expect "zrn5130 --link=" "ppdev sim gpio: ftdi ftdi:"
expect "zrn5130 --link=pp" "ppdev"
expect "zrn5130 sweep x.cfg --link " "ppdev sim gpio: ftdi ftdi:"

# Settings files of any name, and no second one where a command takes one;
# an option's value is not the file.
cd "$scratch" || exit 1
mkdir settings
: >settings/bench.cfg
: >settings/bench.settings
expect "zrn5130 words settings/b" "settings/bench.cfg settings/bench.settings"
expect "zrn5130 send --link sim settings/bench.s" "settings/bench.settings"
expect "zrn5130 send --link=sim settings/bench.s" "settings/bench.settings"
expect "zrn5130 plan --save settings/bench.s" "settings/bench.settings"
expect "zrn5130 words settings/bench.cfg settings/b" ""
expect "zrn5130 send settings/bench.cfg --link sim settings/b" ""
expect "zrn5130 send settings/bench.cfg --repeat " ""
expect "zrn5130 decode settings/b" ""
expect "zrn5130 links settings/b" ""
# A colon in a file name breaks the word as readline sees it.
: >settings/bench:2.cfg
expect "zrn5130 words settings/bench:" "2.cfg"
expect "zrn5130 send x.cfg --trace settings/bench:" "2.cfg"
# The program's --trace takes a file, with a link chosen or not.
expect "zrn5130 --trace settings/bench.s" "settings/bench.settings"
expect "zrn5130 --simulate --trace settings/bench.s" "settings/bench.settings"
expect "zrn5130 --simulate settings/b" ""
expect "zrn5130 decode --base settings/bench.s" "settings/bench.settings"
[ "$failed" = 0 ] && echo "every line completed as expected"
exit "$failed"
