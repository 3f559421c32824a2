# Sourced by the dispack benchmarks. build_bench_dispack builds dispack alone
# (Release, in build-bench-dispack/, $root being the source tree) and sets
# $dispack. make_text_and_exe fills $work with inputs that Debian packages
# installed here, $1 bytes each (a few MB):
#   text     licences and changelogs from /usr/share
#   exe      programs from /usr/bin
# and sets $ogg to music to decode into 16-bit stereo PCM: a packaged Ogg if
# there is any, else the demo disk's, else empty (the caller synthesizes).
build_bench_dispack() {
  local build="$root/build-bench-dispack"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMUSICDISK_BUILD_DEMODISK=OFF \
        -DMUSICDISK_BUILD_BENCHMARKS=OFF > /dev/null
  cmake --build "$build" --target dispack -j2 > /dev/null
  dispack="$build/dispack"
}

make_text_and_exe() {
  { cat /usr/share/common-licenses/* 2>/dev/null
    for f in /usr/share/doc/*/changelog.Debian.gz /usr/share/doc/*/changelog.gz; do zcat "$f" 2>/dev/null || true; done
  } | head -c "$1" > "$work/text" || true  # head closes the pipe early
  find /usr/bin -maxdepth 1 -type f -size +20k -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c "$1" > "$work/exe" || true
}

find_music() {
  ogg=$(find /usr /opt -name '*.ogg' -size +200k 2>/dev/null | head -1 || true)
  if [ -n "$ogg" ]; then
    echo "PCM input: $ogg, decoded"
    return
  fi
  ogg=$(find "$root"/build*/ -name '*.ogg' -size +200k 2>/dev/null | head -1 || true)
  [ -n "$ogg" ] && echo "PCM input: no packaged Ogg installed; the demo disk's $ogg, decoded"
  return 0
}

# A synthesized tune (30 s, 44.1 kHz stereo) as a WAV file at $1.
synthesize_tune() {
  echo "PCM input: no Ogg found; a synthesized tune (30 s, 44.1 kHz stereo)"
  python3 - "$1" <<'PY'
import math, random, struct, sys
random.seed(1); rate = 44100; frames = rate * 30; notes = [220, 277.18, 329.63, 440, 392, 349.23]
out = bytearray()
for i in range(frames):
    t = i / rate; f = notes[int(t * 2) % len(notes)]; env = math.exp(-3 * (t * 2 % 1))
    s = 0.3 * env * (math.sin(2 * math.pi * f * t) + 0.5 * math.sin(4 * math.pi * f * t))
    s += 0.1 * math.sin(2 * math.pi * 55 * t) + random.gauss(0, 0.01)
    out += struct.pack('<hh', int(max(-1, min(1, s)) * 32767), int(max(-1, min(1, 0.8 * s)) * 32767))
hdr = b'RIFF' + struct.pack('<I', 36 + len(out)) + b'WAVEfmt ' + struct.pack('<IHHIIHH', 16, 1, 2, rate, rate * 4, 4, 16) + b'data' + struct.pack('<I', len(out))
open(sys.argv[1], 'wb').write(hdr + out)
PY
}
