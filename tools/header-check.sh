# Sourced by the header checks: what they share.
#   check_included_headers LIST BASE PATTERN COMPLAINT COMPILER FLAG...
# Lists every header each source of LIST includes, directly or not (the compiler's own
# dependency list: system headers sit on the default path, so only it shows them), and
# fails on any whose path matches the extended regular expression PATTERN, saying
# "COMPLAINT: SOURCE" and the headers, or on a source that does not preprocess. A relative
# source is taken from BASE.
check_included_headers() {
  local list=$1 base=$2 pattern=$3 complaint=$4 compiler=$5
  shift 5
  local status=0 source deps bad
  while IFS= read -r source; do
    [ -n "$source" ] || continue
    case "$source" in *.h) continue ;; esac
    case "$source" in /*) ;; *) source="$base/$source" ;; esac
    if ! deps=$("$compiler" -std=c++20 -fPIC -M "$@" "$source" 2>&1); then
      echo "source does not preprocess on its own: $source" >&2
      echo "$deps" | head -5 >&2
      status=1
      continue
    fi
    bad=$(printf '%s\n' "$deps" | tr ' \\' '\n\n' | grep -E "$pattern" | sort -u)
    if [ -n "$bad" ]; then
      echo "$complaint: $source" >&2
      printf '  %s\n' $bad >&2
      status=1
    fi
  done <"$list"
  return $status
}
