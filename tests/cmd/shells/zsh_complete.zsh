# Types each LINE into an interactive zsh running in a pseudo-terminal,
# presses Tab, and appends to OUT a line "--- LINE" and then every candidate
# that completion adds (compadd is wrapped to record them; some repeat).
# SCRIPT is sourced, or, when it is a directory, put in front of fpath so
# that compinit finds the completion function there as installed.
#
#   zsh -f zsh_complete.zsh OUT SCRIPT LINE...
zmodload zsh/zpty || exit 1
out=$1
script=$2
shift 2
sync=$out.sync
integer n=0

# Runs a command line in the shell and waits until it has finished, reading
# what the shell prints so that it never blocks on a full terminal.
run() {
  local x i
  n+=1
  zpty -w z "$1; print -r -- sync$n >> ${(q)sync}"
  for i in {1..400}; do
    while zpty -rt z x 2>/dev/null; do :; done
    [[ -f $sync ]] && grep -qx "sync$n" $sync && return 0
    sleep 0.05
  done
  print -u2 "zsh did not finish: $1"
  return 1
}

zpty z zsh -f -i || exit 1
if [[ -d $script ]]; then
  run "PS1=''; fpath=(${(q)script} \$fpath); autoload -U compinit; compinit -u -D" || exit 1
else
  run "PS1=''; autoload -U compinit; compinit -u -D; source ${(q)script}" || exit 1
fi
run 'compadd() { local -a hits; builtin compadd -O hits "$@"; print -rl -- $hits >> '${(q)out}'; builtin compadd "$@"; }' || exit 1
for line in "$@"; do
  marker="--- $line"
  run "print -r -- ${(q)marker} >> ${(q)out}" || exit 1
  zpty -wn z "$line"$'\t'$'\C-u'
  run ":" || exit 1
done
zpty -d z
