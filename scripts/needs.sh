# Installs, with Debian's apt-get, the packages whose command or file is
# missing. Sourced by the other scripts here; each argument is
# "command-or-file:package" (a file is an absolute path).
#   needs g++:g++ /usr/include/gtest/gtest.h:libgtest-dev
needs() {
  missing=
  for want in "$@"; do
    thing=${want%%:*}
    package=${want#*:}
    case $thing in
      /*) [ -e "$thing" ] && continue ;;
      *) command -v "$thing" >/dev/null 2>&1 && continue ;;
    esac
    case " $missing " in *" $package "*) ;; *) missing="$missing $package" ;; esac
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    as_root=
  elif command -v sudo >/dev/null 2>&1; then
    as_root=sudo
  else
    echo "missing:$missing"
    echo "install them as root (apt-get install$missing), then run this again"
    exit 1
  fi
  echo "installing:$missing"
  # The package lists of a fresh machine are empty until the first update.
  $as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  # shellcheck disable=SC2086
  $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

# Enables foreign architectures for dpkg (arm64, armhf) when they are not
# yet, so that their packages can then be named to `needs`.
#   needs_architectures arm64 armhf
needs_architectures() {
  for arch in "$@"; do
    dpkg --print-foreign-architectures | grep -qx "$arch" && continue
    if [ "$(id -u)" -eq 0 ]; then
      dpkg --add-architecture "$arch"
    elif command -v sudo >/dev/null 2>&1; then
      sudo dpkg --add-architecture "$arch"
    else
      echo "missing: the $arch architecture"
      echo "enable it as root (dpkg --add-architecture $arch), then run this again"
      exit 1
    fi
  done
}
