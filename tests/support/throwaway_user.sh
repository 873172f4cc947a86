# Sourced by the scripts that run the real client as a throwaway user: the client finds its
# files under the account's home, so a user of its own keeps it away from the real one's.
#   throwaway_user NAME_PREFIX
# sets $user, $base (a fresh folder, removed with the user when the script exits) and $config
# (the client's settings folder under $base/home), and makes $base/bin for its programs.
# userdel refuses while a process of the user is still ending, so wait for them first.
end_throwaway_user() {
  pkill -KILL -u "$user" >/dev/null 2>&1 || true
  for _ in $(seq 1 50); do
    pgrep -u "$user" >/dev/null 2>&1 || break
    sleep 0.1
  done
  userdel "$user" >/dev/null 2>&1 || true
  rm -rf "$base"
}

throwaway_user() {
  user="$1$$"
  base=$(mktemp -d "/tmp/ztna-$1-XXXXXX")
  trap end_throwaway_user EXIT
  chmod 755 "$base"
  useradd -M -d "$base/home" -s /bin/false "$user"
  config="$base/home/.config/orvanezt"
  mkdir -p "$config" "$base/bin"
}
