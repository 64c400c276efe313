// The four completion scripts. Each one sends the command line to the
// program's request command and offers what the reply holds; see
// complete.cpp for the protocol.
#include <string>
#include <string_view>

#include "cli/complete.h"

namespace vx::cli {

namespace {

// Fields filled in: @NAME@ the program, @FUNC@ the same as a shell
// identifier, @REQUEST@ the request command's name.

constexpr std::string_view kBash = R"SCRIPT(# bash completion for @NAME@                           -*- shell-script -*-
#
# Candidates come from "@NAME@ @REQUEST@ WORD... CURRENT": one
# "VALUE<tab>DESCRIPTION" a line, then a directive line (:words, :files or
# :dirs, the last two perhaps with the flag that the value is joined to).
# Needs the bash-completion package.

__@FUNC@_describe() {
    # Bash lists candidates only as they are, so a description goes into the
    # listed text itself; it never reaches the command line because a list
    # is only shown when the candidates differ.
    local i width=0 item max=$((${COLUMNS:-80} - 1))
    for i in "${!values[@]}"; do
        ((${#values[i]} > width)) && width=${#values[i]}
    done
    for i in "${!values[@]}"; do
        item=${values[i]}
        if [[ -n ${descs[i]} ]]; then
            printf -v item '%-*s  (%s)' "$width" "${values[i]}" "${descs[i]}"
            ((${#item} > max && max > width + 8)) && item="${item:0:max-4}...)"
        fi
        COMPREPLY+=("$item")
    done
}

__@FUNC@_complete() {
    local cur prev words cword
    # "--path=dir" and "a:b" stay one word each, as the program sees them.
    _get_comp_words_by_ref -n "=:" cur prev words cword || return

    local prog=${words[0]} out
    [[ $prog == "~/"* ]] && prog=$HOME/${prog#"~/"}
    out=$("$prog" @REQUEST@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return

    local directive=${out##*$'\n'} line
    local -a values=() descs=()
    if [[ $out == *$'\n'* ]]; then
        while IFS= read -r line; do
            values+=("${line%%$'\t'*}")
            if [[ $line == *$'\t'* ]]; then descs+=("${line#*$'\t'}"); else descs+=(""); fi
        done <<<"${out%$'\n'*}"
    fi

    COMPREPLY=()
    # Tab pressed again, or a list shown at once: show the descriptions.
    if ((${#values[@]} > 1)) && [[ ${COMP_TYPE-} == @(63|33|64) ]]; then
        __@FUNC@_describe
    else
        COMPREPLY=("${values[@]}")
        __ltrim_colon_completions "$cur"
    fi

    # File names may complete a value joined to its flag: the directive names
    # the flag's part of the word, or else "-FLAG=" ends at the first "=".
    local prefix=
    if [[ $directive == *' '* ]]; then
        prefix=${directive#* }
        directive=${directive%% *}
    elif [[ $directive == :dirs && $cur == -*=* ]]; then
        prefix=${cur%%=*}=
    fi
    case $directive in
    :files | :dirs)
        cur=${cur#"$prefix"}
        if [[ $directive == :dirs ]]; then _filedir -d; else _filedir; fi
        # Where "=" breaks words, bash replaces only the part after it.
        if [[ -n $prefix && ! ($prefix == *= && $COMP_WORDBREAKS == *=*) ]]; then
            COMPREPLY=("${COMPREPLY[@]/#/"$prefix"}")
        fi
        ;;
    esac
}

complete -F __@FUNC@_complete @NAME@
)SCRIPT";

// zsh counts words from 1, the program's own name, so words[2,CURRENT-1] holds what stands before
// the word being completed; Q strips quoting and @ keeps empty words. The directive is taken off
// the end before the other lines become candidates. Colons in a value are escaped because
// _describe splits value from description at the first bare one: "a:b" goes in as "a\:b". compset
// -P moves the flag's part out of PREFIX, so _files matches only the path. The closing test runs
// the function when zsh autoloads the script, and registers it when the script is sourced.
constexpr std::string_view kZsh = R"SCRIPT(#compdef @NAME@
# zsh completion for @NAME@
#
# Candidates come from "@NAME@ @REQUEST@ WORD... CURRENT": one
# "VALUE<tab>DESCRIPTION" a line, then a directive line (:words, :files or
# :dirs, the last two perhaps with the flag that the value is joined to).

_@FUNC@() {
    local -a before lines described
    local cur out directive line value ret=1
    before=("${(@Q)words[2,CURRENT-1]}")
    cur=${(Q)PREFIX}
    out=$(${(Q)words[1]} @REQUEST@ "${before[@]}" "$cur" 2>/dev/null) || return 1

    lines=("${(@f)out}")
    directive=${lines[-1]}
    lines[-1]=()
    for line in "${lines[@]}"; do
        value=${line%%$'\t'*}
        value=${value//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            described+=("$value:${line#*$'\t'}")
        else
            described+=("$value")
        fi
    done
    (( ${#described} )) && _describe -t values '@NAME@' described && ret=0

    # File names may complete a value joined to its flag: the directive names
    # the flag's part of the word, or else "-FLAG=" ends at the first "=".
    if [[ $directive == *' '* ]]; then
        compset -P "${(b)directive#* }"
        directive=${directive%% *}
    elif [[ $directive == :dirs && $PREFIX == -*=* ]]; then
        compset -P 1 '*='
    fi
    case $directive in
    :files)
        _files && ret=0
        ;;
    :dirs)
        _files -/ && ret=0
        ;;
    esac
    return ret
}

if [[ $funcstack[1] == _@FUNC@ ]]; then
    _@FUNC@ "$@"
else
    compdef _@FUNC@ @NAME@
fi
)SCRIPT";

// fish splits a command substitution at newlines, so out is already a list of lines with the
// directive last. Once that is erased, the check on out[1] keeps printf from writing an empty
// candidate when none came. The other lines are printed as they are, since fish itself reads a tab
// as the start of a description. For "--path=sr" with the prefix "--path=", 7 characters long, the
// path starts at character 8, and each match is printed with the prefix put back. The -f option
// turns off fish's own file names, which leaves them to the directive.
constexpr std::string_view kFish = R"SCRIPT(# fish completion for @NAME@
#
# Candidates come from "@NAME@ @REQUEST@ WORD... CURRENT": one
# "VALUE<tab>DESCRIPTION" a line, then a directive line (:words, :files or
# :dirs, the last two perhaps with the flag that the value is joined to).

function __@FUNC@_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l out (command $tokens[1] @REQUEST@ $tokens[2..-1] $current 2>/dev/null)
    or return
    set -l directive $out[-1]
    set -e out[-1]
    if set -q out[1]
        printf '%s\n' $out
    end

    # File names may complete a value joined to its flag: the directive names
    # the flag's part of the word, or else "-FLAG=" ends at the first "=".
    set -l prefix (string split -m 1 ' ' -- $directive)[2]
    set directive (string split -m 1 ' ' -- $directive)[1]
    if test -z "$prefix"; and test "$directive" = :dirs; and string match -q -- '-*=*' $current
        set prefix (string replace -r '=.*' '=' -- $current)
    end
    set -l rest (string sub -s (math (string length -- "$prefix") + 1) -- $current)
    switch "$directive"
        case :files
            for path in (__fish_complete_path $rest)
                printf '%s%s\n' "$prefix" $path
            end
        case :dirs
            for dir in (__fish_complete_directories $rest)
                printf '%s%s\n' "$prefix" $dir
            end
    end
end

complete -c @NAME@ -e
complete -c @NAME@ -f -a '(__@FUNC@_complete)'
)SCRIPT";

// The @( ) around a pipeline keeps a single result an array, so Count and indexing work. The word
// being completed is among the elements unless it is empty, hence the SkipLast only for a
// non-empty one. Candidates are read only when there are at least two lines: with one, the range
// 0..-1 would count down and take the directive for a candidate. CompletionResult rejects an empty
// tooltip, so a missing description is replaced by the value. For "--path=sr" and the prefix
// "--path=", only "sr" is completed as a path and the prefix goes back in front.
constexpr std::string_view kPowerShell = R"SCRIPT(# powershell completion for @NAME@
#
# Candidates come from "@NAME@ @REQUEST@ WORD... CURRENT": one
# "VALUE<tab>DESCRIPTION" a line, then a directive line (:words, :files or
# :dirs, the last two perhaps with the flag that the value is joined to).

Register-ArgumentCompleter -Native -CommandName '@NAME@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $request = '@REQUEST@'
    # The words before the cursor; the one being completed is left out.
    $elements = @($CommandAst.CommandElements | Where-Object { $_.Extent.StartOffset -lt $CursorPosition })
    $words = @($elements | ForEach-Object {
        if ($_ -is [System.Management.Automation.Language.StringConstantExpressionAst]) { $_.Value } else { $_.Extent.Text }
    })
    $program = $words[0]
    $before = @($words | Select-Object -Skip 1)
    if ($WordToComplete -ne '' -and $before.Count -gt 0) { $before = @($before | Select-Object -SkipLast 1) }

    # Older PowerShell drops an empty argument to a program; quote it there.
    $current = $WordToComplete
    if ($current -eq '' -and ($PSVersionTable.PSVersion -lt [version]'7.3' -or $PSNativeCommandArgumentPassing -eq 'Legacy')) {
        $current = '""'
    }
    $out = @(& $program $request @before $current 2>$null)
    if ($out.Count -eq 0) { return }
    $directive = $out[-1]
    if ($out.Count -gt 1) {
        foreach ($line in $out[0..($out.Count - 2)]) {
            $value, $description = $line -split "`t", 2
            if (-not $description) { $description = $value }
            [System.Management.Automation.CompletionResult]::new($value, $value, 'ParameterValue', $description)
        }
    }

    # File names may complete a value joined to its flag: the directive names
    # the flag's part of the word, or else "-FLAG=" ends at the first "=".
    $directive, $prefix = $directive -split ' ', 2
    if ($null -eq $prefix) {
        $prefix = ''
        if ($directive -eq ':dirs' -and $WordToComplete -like '-*=*') {
            $prefix = $WordToComplete.Substring(0, $WordToComplete.IndexOf('=') + 1)
        }
    }
    $path = $WordToComplete.Substring($prefix.Length)
    switch ($directive) {
        ':files' {
            [System.Management.Automation.CompletionCompleters]::CompleteFilename($path) |
                ForEach-Object {
                    [System.Management.Automation.CompletionResult]::new($prefix + $_.CompletionText, $_.ListItemText, $_.ResultType, $_.ToolTip)
                }
        }
        ':dirs' {
            [System.Management.Automation.CompletionCompleters]::CompleteFilename($path) |
                Where-Object { $_.ResultType -eq 'ProviderContainer' } |
                ForEach-Object {
                    [System.Management.Automation.CompletionResult]::new($prefix + $_.CompletionText, $_.ListItemText, $_.ResultType, $_.ToolTip)
                }
        }
    }
}
)SCRIPT";

// The search resumes behind the inserted text, so a replacement that contains the placeholder is
// not expanded again and the loop ends. `from` must not be empty: find would match it at every
// position and the loop would not finish.
void replaceAll(std::string& s, std::string_view from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

// Picks the template by the exact lower-case shell name, then fills in a copy of it. Any other
// shell gives an empty string, which a caller can tell from a script because no template is empty.
std::string CompletionScript(const std::string& shell, const std::string& name, bool descriptions) {
  std::string_view tmpl;
  if (shell == "bash") {
    tmpl = kBash;
  } else if (shell == "zsh") {
    tmpl = kZsh;
  } else if (shell == "fish") {
    tmpl = kFish;
  } else if (shell == "powershell") {
    tmpl = kPowerShell;
  } else {
    return "";
  }
  // The bash, zsh and fish templates build function names from this, so each byte other than an
  // ASCII letter, a digit or an underscore becomes an underscore: "my-tool" gives my_tool, and the
  // bash function is __my_tool_complete. The PowerShell template registers a script block instead
  // and has no @FUNC@.
  std::string func = name;
  for (char& c : func) {
    // A character of several bytes becomes as many underscores.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) c = '_';
  }
  // The templates are constants, so the filling works on a copy. Placeholders in the script's own
  // comments are filled in too, as the replacement makes no difference between code and comment.
  std::string script(tmpl);
  replaceAll(script, "@NAME@", name);
  replaceAll(script, "@FUNC@", func);
  // Only the request's name differs between scripts with and without descriptions: the templates
  // accept a candidate line that has no tab, bash for one storing an empty description for it, so
  // no other part of them depends on the choice.
  replaceAll(script, "@REQUEST@", descriptions ? "__complete" : "__completeNoDesc");
  return script;
}

}  // namespace vx::cli
