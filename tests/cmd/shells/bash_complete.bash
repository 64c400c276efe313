# Calls the completion function that SCRIPT registers for vxstore, as bash
# would on Tab, and prints the candidates it leaves in COMPREPLY, one a line.
#
#   bash bash_complete.bash SCRIPT COMP_TYPE LINE WORD...
#
# LINE is the command line up to the cursor; the WORDs are the words bash
# makes of it (with "=" and ":" as words of their own), the last being the
# one under the cursor.
source /usr/share/bash-completion/bash_completion || exit 1
source "$1" || exit 1
COMP_TYPE=$2
COMP_LINE=$3
COMP_POINT=${#COMP_LINE}
shift 3
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
spec=$(complete -p vxstore) || exit 1
func=${spec#*-F }
func=${func%% *}
"$func" vxstore "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
if ((${#COMPREPLY[@]})); then
    printf '%s\n' "${COMPREPLY[@]}"
fi
