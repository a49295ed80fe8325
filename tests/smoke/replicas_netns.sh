#!/usr/bin/env bash
# Replicas of the decoding service on hosts of their own (network namespaces on a bridge)
# behind nginx with the shipped server block. Mid-run one replica is cut off the network
# (nftables drops all its packets) and another slowed (tc netem): every upload is still answered,
# once, with its own code, and no replica's reply is lost or given twice but the partitioned
# one's. Prints the failover time. Exits 77 (skipped) where namespaces, nftables, netem or nginx
# cannot be had. Everything it starts ends, and its namespaces go, when it ends.
# Usage: replicas_netns.sh <velmarin-decoder> <nginx server block> <work dir>
set -euo pipefail
decoder=$(realpath "$1") config=$(realpath "$2") work=$(realpath -m "$3")
export PATH=$PATH:/usr/sbin:/sbin
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || skip "needs root for network namespaces"
for tool in ip nft tc nginx curl qrencode; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs it)"
done
# As many replicas as cores and memory allow (about 600 MiB each under load), at most 8.
memory=$(awk '/^MemAvailable:/ {print int($2 / (600 * 1024))}' /proc/meminfo)
replicas=$(nproc)
((replicas <= memory)) || replicas=$memory
((replicas <= 8)) || replicas=8
((replicas >= 3)) || skip "room for $replicas replicas only; the test needs 3"
uploads=$((replicas * 20))

# Names of this run's own: other runs may make theirs at the same time. The addresses live
# only inside them.
tag=velmarin-$$
front=$tag-front
net=10.213.0
namespaces=()
clients=()
cleanup() {
  for pid in "${clients[@]}"; do kill "$pid" 2>/dev/null || true; done
  local ns left
  for signal in TERM KILL; do
    for ns in "${namespaces[@]}"; do
      left=$(ip netns pids "$ns" 2>/dev/null || true)
      [[ -z $left ]] || kill -"$signal" $left 2>/dev/null || true
    done
    sleep 0.5
  done
  wait 2>/dev/null || true
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
add_namespace() {
  ip netns add "$1" 2>/dev/null || skip "ip netns add does not work here"
  namespaces+=("$1")
  ip -n "$1" link set lo up
}

rm -rf "$work"
mkdir -p "$work/pictures" "$work/replies" "$work/nginx"
add_namespace "$front"
ip -n "$front" link add bridge0 type bridge
ip -n "$front" addr add "$net.1/24" dev bridge0
ip -n "$front" link set bridge0 up
addresses=()
for ((i = 1; i <= replicas; i++)); do
  ns=$tag-replica$i
  add_namespace "$ns"
  ip -n "$front" link add "veth$i" type veth peer name eth0 netns "$ns"
  ip -n "$front" link set "veth$i" master bridge0 up
  ip -n "$ns" addr add "$net.$((10 + i))/24" dev eth0
  ip -n "$ns" link set eth0 up
  addresses+=("$net.$((10 + i)):8080")
done
ip netns exec "$tag-replica1" nft add table inet velmarin_probe 2>/dev/null &&
  ip netns exec "$tag-replica1" nft delete table inet velmarin_probe ||
  skip "nftables does not work in a namespace here"
# Slowed by netem's delay, or where the kernel has no netem, by a token bucket's rate both ways.
if tc -n "$tag-replica1" qdisc add dev eth0 root netem delay 1ms 2>/dev/null; then
  tc -n "$tag-replica1" qdisc del dev eth0 root
  slow_down() {
    tc -n "$tag-replica2" qdisc add dev eth0 root netem delay 200ms 50ms
    tc -n "$front" qdisc add dev veth2 root netem delay 200ms 50ms
    echo "netem, 200 ms a packet each way"
  }
elif tc -n "$tag-replica1" qdisc add dev eth0 root tbf rate 4kbit burst 1600 latency 5s 2>/dev/null; then
  tc -n "$tag-replica1" qdisc del dev eth0 root
  slow_down() {
    tc -n "$tag-replica2" qdisc add dev eth0 root tbf rate 4kbit burst 1600 latency 5s
    tc -n "$front" qdisc add dev veth2 root tbf rate 4kbit burst 1600 latency 5s
    echo "a token bucket of 4 kbit/s each way (this kernel has no netem)"
  }
else
  skip "tc can neither delay (netem) nor limit (tbf) a link here"
fi

for ((i = 1; i <= replicas; i++)); do
  ip netns exec "$tag-replica$i" "$decoder" --listen "${addresses[i - 1]}" --threads 1 \
    --trusted-proxy "$net.1" >"$work/replica$i.out" 2>"$work/replica$i.log" &
done
for ((i = 1; i <= replicas; i++)); do
  for ((n = 0; n < 300; n++)); do
    grep -q '^listening on ' "$work/replica$i.out" && break
    sleep 0.1
  done
  grep -q '^listening on ' "$work/replica$i.out" ||
    fail "replica $i did not start: $(cat "$work/replica$i.log")"
done

# The shipped server block, its example replicas replaced by these with the first one's
# parameters, listening in the front namespace.
awk -v list="${addresses[*]}" '
  /^[ \t]*server [^ ;]+[^;]*;/ {
    if (!done) {
      parameters = $0
      sub(/^[ \t]*server [^ ;]+/, "", parameters)
      n = split(list, replica, " ")
      for (k = 1; k <= n; k++) print "    server " replica[k] parameters
      done = 1
    }
    next
  }
  /^[ \t]*listen 80;/ { print "    listen 127.0.0.1:8080;"; next }
  { print }' "$config" >"$work/nginx/velmarin-decoder.conf"
grep -q 'listen 127.0.0.1:8080;' "$work/nginx/velmarin-decoder.conf" || fail "no listen 80 in $config"
temps=
for temp in client_body proxy fastcgi uwsgi scgi; do
  temps+="  ${temp}_temp_path $work/nginx/$temp;"$'\n'
done
cat >"$work/nginx/nginx.conf" <<EOF
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
worker_processes 1;
events {}
http {
  # The upload's own id, when nginx had it, and every replica it was tried on with its answer.
  log_format replicas '\$http_x_upload_id \$status \$request_time \$msec "\$upstream_addr" "\$upstream_status"';
  access_log $work/nginx/access.log replicas;
$temps  include $work/nginx/velmarin-decoder.conf;
}
EOF
chmod 755 "$work" "$work/nginx"
ip netns exec "$front" nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" \
  -g 'daemon off;' >"$work/nginx/output.log" 2>&1 &
in_front() { ip netns exec "$front" "$@"; }
for ((n = 0; n < 300; n++)); do
  [[ $(in_front curl -s --max-time 5 http://127.0.0.1:8080/healthz 2>/dev/null) == ok ]] && break
  sleep 0.1
done
[[ $(in_front curl -s --max-time 5 http://127.0.0.1:8080/healthz) == ok ]] ||
  fail "nginx does not answer: $(cat "$work/nginx/output.log" "$work/nginx/error.log")"

# Each upload a code of its own, so a reply shows whose it is.
for ((j = 1; j <= uploads; j++)); do
  qrencode -s 8 -o "$work/pictures/$j.png" "Velmarin upload $j"
done
upload() {
  local j=$1
  in_front curl -s --max-time 300 -o "$work/replies/$j.json" -w '%{http_code}' \
    -H "X-Upload-Id: $j" -F "upload=@$work/pictures/$j.png;type=image/png" \
    http://127.0.0.1:8080/qrcode/deqrByImages.shtml >"$work/replies/$j.part" 2>/dev/null || true
  mv "$work/replies/$j.part" "$work/replies/$j.status"
}
client() {
  for ((j = $1; j <= uploads; j += replicas)); do upload "$j"; done
}
for ((c = 1; c <= replicas; c++)); do
  client "$c" &
  clients+=($!)
done
answered() { find "$work/replies" -name '*.status' | wc -l; }
running() {
  local pid
  for pid in "${clients[@]}"; do kill -0 "$pid" 2>/dev/null && return 0; done
  return 1
}
# after <count>: waits until that many uploads are answered or every client is done.
after() {
  while (($(answered) < $1)); do
    running || return 0
    sleep 0.2
  done
}

partitioned=${addresses[0]} slowed=${addresses[1]}
after $((uploads / 4))
ip netns exec "$tag-replica1" nft -f - <<'EOF'
table inet velmarin_partition {
  chain input { type filter hook input priority 0; policy accept; iifname "eth0" drop; }
  chain output { type filter hook output priority 0; policy accept; oifname "eth0" drop; }
}
EOF
partition_at=$(date +%s.%N)
echo "replicas: $replicas on a bridge; $partitioned cut off after $(answered) of $uploads uploads"
after $((uploads / 2))
how=$(slow_down)
slowed_at=$(date +%s.%N)
echo "replicas: $slowed slowed after $(answered) uploads: $how"
for pid in "${clients[@]}"; do wait "$pid"; done
clients=()

# Every upload answered once, with its own code.
problems=()
for ((j = 1; j <= uploads; j++)); do
  status=$(cat "$work/replies/$j.status")
  if [[ $status != 200 ]] ||
    ! grep -qF "\"text\":\"Velmarin upload $j\"" "$work/replies/$j.json" 2>/dev/null; then
    problems+=("upload $j: HTTP $status $(head -c 200 "$work/replies/$j.json" 2>/dev/null)")
  fi
done
((${#problems[@]} == 0)) ||
  fail "${#problems[@]} of $uploads uploads not answered right: $(printf '\n  %s' "${problems[@]}")
nginx: $(tail -n 20 "$work/nginx/error.log")"
log=$work/nginx/access.log
awk '$1 != "-"' "$log" >"$work/uploads.log"
[[ $(wc -l <"$work/uploads.log") -eq $uploads ]] ||
  fail "nginx logged $(wc -l <"$work/uploads.log") uploads for $uploads"
twice=$(awk '{print $1}' "$work/uploads.log" | sort | uniq -d | head -n 5)
[[ -z $twice ]] || fail "uploads answered twice: $twice"

# The replies each replica gave against those nginx took from it: equal, but for the
# partitioned replica's, whose last replies never arrived.
table=$(awk -F'"' '{
    n = split($2, tried, /, | : /); split($4, said, /, | : /)
    for (k = 1; k <= n; k++) { tries[tried[k]]++; if (said[k] == 200) taken[tried[k]]++ }
  } END { for (a in tries) print a, tries[a], taken[a] + 0 }' "$work/uploads.log")
echo "replica            tried  answered  decoded there"
for ((i = 1; i <= replicas; i++)); do
  address=${addresses[i - 1]}
  read -r _ tried taken <<<"$(grep -F "$address " <<<"$table" || echo "$address 0 0")"
  decoded=$(grep -c ' POST /qrcode/deqrByImages.shtml 200 200 ' "$work/replica$i.log" || true)
  printf '%-18s %5d %9d %14d\n' "$address" "$tried" "$taken" "$decoded"
  if [[ $address == "$partitioned" ]]; then
    ((decoded >= taken)) || fail "$address decoded $decoded, nginx took $taken"
  else
    ((decoded == taken)) || fail "$address decoded $decoded uploads, nginx took $taken of them"
  fi
done

# The failover: uploads answered after the cut that the partitioned replica failed, each answered
# by another; how long they took in all.
failover=$(awk -F'"' -v cut="$partition_at" -v gone="$partitioned" '{
    split($1, field, " "); if (field[4] < cut) next
    n = split($2, tried, /, | : /); split($4, said, /, | : /)
    for (k = 1; k < n; k++) if (tried[k] == gone && said[k] != 200) { print field[3]; next }
  }' "$work/uploads.log" | sort -n)
[[ -n $failover ]] || fail "no upload was tried on the partitioned replica after the cut"
count=$(wc -l <<<"$failover")
echo "failover: $count uploads that $partitioned failed after the cut were answered by another" \
  "in $(head -n1 <<<"$failover") to $(tail -n1 <<<"$failover") s, median" \
  "$(sed -n "$(((count + 1) / 2))p" <<<"$failover") s (nginx's connect timeout, or its read" \
  "timeout for those in flight at the cut)"
slow=$(awk -F'"' -v from="$slowed_at" -v slow="$slowed" '{
    split($1, field, " "); n = split($2, tried, /, | : /)
    if (field[4] - field[3] >= from && n == 1 && tried[1] == slow) print field[3]
  }' "$work/uploads.log" | sort -n)
[[ -n $slow ]] || fail "no upload went to the slowed replica after it was slowed"
echo "slowed: $(wc -l <<<"$slow") uploads sent to $slowed alone after it was slowed took" \
  "$(head -n1 <<<"$slow") to $(tail -n1 <<<"$slow") s"

# The replicas end, and nothing of a sanitizer's is in their logs.
for ((i = 1; i <= replicas; i++)); do
  kill -TERM "$(ip netns pids "$tag-replica$i" | head -n1)" 2>/dev/null || true
done
for ((i = 1; i <= replicas; i++)); do
  for ((n = 0; n < 600; n++)); do
    [[ -z $(ip netns pids "$tag-replica$i") ]] && break
    sleep 0.1
  done
  ! grep -q -e 'ERROR: AddressSanitizer' -e 'runtime error:' "$work/replica$i.log" ||
    fail "replica $i: $(grep -m1 -A20 -e 'ERROR: AddressSanitizer' -e 'runtime error:' "$work/replica$i.log")"
done
echo "replicas ok: $uploads uploads through nginx to $replicas replicas, none lost or answered twice"
