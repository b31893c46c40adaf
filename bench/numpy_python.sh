# Sourced by the benchmarks that make their inputs with numpy: sets `python` to the first of
# $PYTHON, python3 and /usr/bin/python3 that imports it, or stops the script saying so.
python=
for p in ${PYTHON:-} python3 /usr/bin/python3; do
  if "$p" -c 'import numpy' 2> /dev/null; then
    python=$p
    break
  fi
done
[[ -n $python ]] || { echo "no python with numpy (set PYTHON)" >&2; exit 1; }
