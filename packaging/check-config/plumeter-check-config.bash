# bash completion for plumeter-check-config: its options; file names otherwise.
_plumeter_check_config() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    if [[ $cur == -* ]]; then
        COMPREPLY=( $(compgen -W '--strict --help --version' -- "$cur") )
    fi
    return 0
}
complete -F _plumeter_check_config -o default plumeter-check-config
