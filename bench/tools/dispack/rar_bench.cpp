// rar_bench - ratio and throughput of the RAR 2.0 code against the usual
// tools, on the same inputs in one run:
//   - decompression: rar_get_member (MB/s of output) against zlib's inflate
//     of the same data deflated at level 9;
//   - compression: dispack pack -m fast|normal|best against gzip -6, gzip -9,
//     zopfli and xz -6 (ratio, MB/s of input);
//   - decryption: the RAR 2.0 cipher (block by block, and batched on each
//     path that MUSICDISK_CPU allows and the processor has),
//     and extraction of a stored encrypted member.
//   - tracker modules (--modules): per file and all together, the sizes of
//     -m normal, -m best, gzip -9 and zopfli, the times of -m best and
//     zopfli, the throughputs of -m normal, gzip -6 (less its start-up) and
//     zlib's level 6 in this process, each over the same number of copies
//     of the module; and a solid archive of three copies of
//     the first module.
// Usage: rar_bench WORKDIR NAME=FILE...   (a FILE ending in .ogg is decoded
// to 16-bit stereo PCM first), rar_bench --modules WORKDIR FILE..., or
// rar_bench --decode OGG WAV, which only decodes. Throughputs are CPU time,
// so that a busy machine skews them less; the decoders take the best of
// several runs.
#include <sndfile.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/cpu_cap_from_env.h"
#include "rar/format/cpu_paths.h"
#include "rar/format/crc32.h"
#include "rar/reader/member_extraction.h"
#include "rar/format/rar20_format.h"
#include "rar/format/rar20_cipher.h"
#include "rar/format/format_testing.h"
#include "rar/writer/archive_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double children_cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The Ogg's samples as a WAV file image: 16-bit, interleaved.
Bytes decode_ogg_to_wav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<short> samples(size_t(info.frames) * size_t(info.channels));
  sf_count_t got = sf_readf_short(f, samples.data(), info.frames);
  sf_close(f);
  samples.resize(size_t(got) * size_t(info.channels));
  uint32_t data_size = uint32_t(samples.size() * 2);
  Bytes wav;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) wav.push_back(uint8_t(v >> (8 * i)));
  };
  auto put16 = [&](uint32_t v) {
    for (int i = 0; i < 2; i++) wav.push_back(uint8_t(v >> (8 * i)));
  };
  auto tag = [&](const char* t) { wav.insert(wav.end(), t, t + 4); };
  tag("RIFF");
  put32(36 + data_size);
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(1);
  put16(uint32_t(info.channels));
  put32(uint32_t(info.samplerate));
  put32(uint32_t(info.samplerate * info.channels * 2));
  put16(uint32_t(info.channels * 2));
  put16(16);
  tag("data");
  put32(data_size);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(samples.data());
  wav.insert(wav.end(), raw, raw + data_size);
  return wav;
}

Bytes pack_members(const std::vector<rar::writer::MemberSource>& members,
                   const rar::writer::PackSettings& settings) {
  Bytes out;
  std::string error;
  if (!rar::writer::build_archive(members, settings, out, error)) {
    fprintf(stderr, "rar_bench: %s\n", error.c_str());
    exit(1);
  }
  return out;
}

Bytes pack(const Bytes& data, rar::writer::Method method, const std::string& password = "") {
  rar::writer::PackSettings settings;
  settings.method = method;
  settings.password = password;
  return pack_members({{"member", data, 0, 0}}, settings);
}

// Best CPU time of `runs` calls of `work`.
template <typename Work>
double best_time(int runs, Work work) {
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    double start = cpu_seconds();
    work();
    best = std::min(best, cpu_seconds() - start);
  }
  return best;
}

double mbps(size_t bytes, double seconds) { return double(bytes) / 1e6 / std::max(seconds, 1e-9); }

// Extraction of the one member through the player's entry point.
double extract_time(const std::string& archive_path, const Bytes& expect, const char* password) {
  return best_time(3, [&] {
    uint8_t* bytes = nullptr;
    uint32_t count = 0;
    if (!rar::rar_get_member(&bytes, &count, "member", archive_path.c_str(), password) ||
        count != expect.size() || memcmp(bytes, expect.data(), count) != 0) {
      fprintf(stderr, "rar_bench: %s does not extract right\n", archive_path.c_str());
      exit(1);
    }
    free(bytes);
  });
}

struct ToolResult {
  size_t size;
  double seconds;
};

ToolResult run_tool(const std::string& command, const std::string& out_path) {
  double start = children_cpu_seconds();
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "rar_bench: failed: %s\n", command.c_str());
    exit(1);
  }
  return {read_file(out_path).size(), children_cpu_seconds() - start};
}

void bench_input(const std::string& work, const std::string& name, const Bytes& data) {
  std::string input = work + "/" + name + ".in";
  write_file(input, data);
  printf("\n== %s: %zu bytes\n", name.c_str(), data.size());
  printf("%-16s %8s %10s\n", "compression", "ratio", "MB/s");

  const struct {
    const char* label;
    rar::writer::Method method;
  } levels[] = {{"dispack fast", rar::writer::Method::FAST},
                {"dispack normal", rar::writer::Method::NORMAL},
                {"dispack best", rar::writer::Method::BEST}};
  Bytes normal_archive;
  for (const auto& level : levels) {
    Bytes archive;
    double seconds = best_time(level.method == rar::writer::Method::BEST ? 1 : 2,
                               [&] { archive = pack(data, level.method); });
    printf("%-16s %8.4f %10.1f\n", level.label, double(archive.size()) / double(data.size()),
           mbps(data.size(), seconds));
    if (level.method == rar::writer::Method::NORMAL) normal_archive = archive;
  }
  const struct {
    const char* label;
    const char* command;
  } tools[] = {{"gzip -6", "gzip -6 -c"},
               {"gzip -9", "gzip -9 -c"},
               {"zopfli", "zopfli -c"},
               {"xz -6", "xz -6 -c"}};
  for (const auto& tool : tools) {
    std::string out = input + ".tool";
    ToolResult r = run_tool(std::string(tool.command) + " '" + input + "' > '" + out + "'", out);
    printf("%-16s %8.4f %10.1f\n", tool.label, double(r.size) / double(data.size()),
           mbps(data.size(), r.seconds));
  }

  std::string archive_path = work + "/" + name + ".rar";
  write_file(archive_path, normal_archive);
  double rar_seconds = extract_time(archive_path, data, nullptr);
  uLongf deflated_size = compressBound(uLong(data.size()));
  Bytes deflated(deflated_size);
  compress2(deflated.data(), &deflated_size, data.data(), uLong(data.size()), 9);
  Bytes inflated(data.size());
  double zlib_seconds = best_time(3, [&] {
    uLongf size = uLongf(inflated.size());
    uncompress(inflated.data(), &size, deflated.data(), deflated_size);
  });
  printf("decompression    rar_get_member %.1f MB/s, zlib inflate %.1f MB/s, ratio %.2f\n",
         mbps(data.size(), rar_seconds), mbps(data.size(), zlib_seconds),
         zlib_seconds / rar_seconds);
}

// The module table: sizes in bytes (archives less their headers would be
// fairer by some 60 bytes, against gzip's 20; both are counted as written).
void bench_modules(const std::string& work, const std::vector<std::string>& paths) {
  printf("%-20s %7s %7s %7s %7s %7s %6s %6s %6s %6s %6s %6s %6s\n", "module", "size", "normal",
         "best", "gzip-9", "zopfli", "best s", "zop s", "n MB/s", "g6MB/s", "z6MB/s", "b/zop",
         "n/gz9");
  // gzip -6's own time: a process compresses the module several times over
  // (some MB in all), less what a process costs on an empty input; its
  // start-up would weigh more than its work on the smaller modules.
  std::string empty = work + "/empty.in", gz = empty + ".gz";
  write_file(empty, {});
  double startup = 1e30;
  for (int i = 0; i < 5; i++)
    startup = std::min(startup, run_tool("gzip -6 -c '" + empty + "' > '" + gz + "'", gz).seconds);
  struct Row {
    size_t size = 0, normal = 0, best = 0, gzip9 = 0, zopfli = 0;
    double best_s = 0, zopfli_s = 0, normal_s = 0, gzip6_s = 0, zlib6_s = 0;
  } total;
  double worst_best = 0, worst_normal = 0, worst_speed = 1e30, worst_zlib_speed = 1e30;
  auto print = [](const std::string& name, const Row& r) {
    printf("%-20s %7zu %7zu %7zu %7zu %7zu %6.2f %6.2f %6.1f %6.1f %6.1f %6.4f %6.4f\n",
           name.substr(0, 20).c_str(), r.size, r.normal, r.best, r.gzip9, r.zopfli, r.best_s,
           r.zopfli_s, mbps(r.size, r.normal_s), mbps(r.size, r.gzip6_s), mbps(r.size, r.zlib6_s),
           double(r.best) / double(r.zopfli), double(r.normal) / double(r.gzip9));
  };
  for (const std::string& path : paths) {
    Bytes data = read_file(path);
    if (data.empty()) continue;
    std::string input = work + "/module.in", out = input + ".tool";
    write_file(input, data);
    Row r;
    r.size = data.size();
    r.normal = pack(data, rar::writer::Method::NORMAL).size();
    // Both tools are timed alike: one run packs as many copies as files (some
    // MB in all), each on its own, and the time per copy is what counts. A
    // single small pack would be timed against cold caches, gzip's copies
    // against warm ones.
    size_t copies = std::clamp<size_t>((4u << 20) / data.size(), 1, 200);
    std::vector<rar::writer::MemberSource> members(copies);
    for (size_t i = 0; i < copies; i++) members[i] = {"m" + std::to_string(i), data, 0, 0};
    rar::writer::PackSettings normal;
    normal.method = rar::writer::Method::NORMAL;
    r.normal_s = best_time(3, [&] { pack_members(members, normal); }) / double(copies);
    std::string inputs;
    for (size_t i = 0; i < copies; i++) inputs += " '" + input + "'";
    double gzip6 = 1e30;
    for (int i = 0; i < 3; i++)
      gzip6 = std::min(gzip6, run_tool("gzip -6 -c" + inputs + " > '" + out + "'", out).seconds);
    r.gzip6_s = std::max(gzip6 - startup, 1e-6) / double(copies);
    // zlib's deflate at level 6 (gzip -6's algorithm), in this process.
    Bytes deflated(compressBound(uLong(data.size())));
    r.zlib6_s = best_time(3,
                          [&] {
                            for (size_t i = 0; i < copies; i++) {
                              uLongf size = uLongf(deflated.size());
                              compress2(deflated.data(), &size, data.data(), uLong(data.size()), 6);
                            }
                          }) /
                double(copies);
    double start = cpu_seconds();
    r.best = pack(data, rar::writer::Method::BEST).size();
    r.best_s = cpu_seconds() - start;
    r.gzip9 = run_tool("gzip -9 -c '" + input + "' > '" + out + "'", out).size;
    ToolResult z = run_tool("zopfli -c '" + input + "' > '" + out + "'", out);
    r.zopfli = z.size;
    r.zopfli_s = z.seconds;
    print(path.substr(path.find_last_of('/') + 1), r);
    total.size += r.size, total.normal += r.normal, total.best += r.best;
    total.gzip9 += r.gzip9, total.zopfli += r.zopfli;
    total.best_s += r.best_s, total.zopfli_s += r.zopfli_s;
    total.normal_s += r.normal_s, total.gzip6_s += r.gzip6_s, total.zlib6_s += r.zlib6_s;
    worst_best = std::max(worst_best, double(r.best) / double(r.zopfli));
    worst_normal = std::max(worst_normal, double(r.normal) / double(r.gzip9));
    worst_speed = std::min(worst_speed, r.gzip6_s / r.normal_s);
    worst_zlib_speed = std::min(worst_zlib_speed, r.zlib6_s / r.normal_s);
  }
  print("all modules", total);
  printf(
      "worst single module: best/zopfli %.4f, normal/gzip-9 %.4f, normal's speed/gzip -6's "
      "%.2f, /zlib level 6's %.2f\n",
      worst_best, worst_normal, worst_speed, worst_zlib_speed);

  // Three identical members in a solid archive: the second and third should
  // cost next to nothing. The first module that three times fits the window.
  Bytes first;
  for (const std::string& path : paths)
    if ((first = read_file(path)).size() * 3 <= rar::WINDOW_SIZE) break;
  rar::writer::PackSettings solid;
  solid.method = rar::writer::Method::NORMAL;
  solid.solid = true;
  size_t one = pack_members({{"a", first, 0, 0}}, solid).size();
  size_t three =
      pack_members({{"a", first, 0, 0}, {"b", first, 0, 0}, {"c", first, 0, 0}}, solid).size();
  printf(
      "solid -m normal, 3 copies of %zu bytes: %zu bytes (one copy alone: %zu; each further "
      "copy %.2f%% of its size)\n",
      first.size(), three, one, 100.0 * double(three - one) / 2 / double(first.size()));
}

// Each path the cap allows and the processor has, side by side, then the
// whole stored member through the reader on the best of them.
void bench_decryption(const std::string& work) {
  Bytes block(16 << 20, 0x5A);
  rar::crc32_build_table();
  rar::rar20_set_key("benchmark password");
  double one_by_one = best_time(3, [&] {
    for (size_t i = 0; i < block.size(); i += 16) rar::rar20_decrypt_block(&block[i]);
  });
  printf("\n== decryption\nRAR 2.0 cipher: block by block %.1f MB/s",
         mbps(block.size(), one_by_one));
  typedef void Path(uint8_t*, size_t);
  Path* const batched[] = {rar::rar20_decrypt_blocks_plain, rar::rar20_decrypt_blocks_avx2,
                           rar::rar20_decrypt_blocks_avx512};
  for (rar::CpuPath path : bench::cpu_paths_to_compare()) {
    double seconds = best_time(3, [&] { batched[int(path)](block.data(), block.size()); });
    printf(", batched %s %.1f MB/s", rar::cpu_path_name(path), mbps(block.size(), seconds));
  }
  printf(" (paths up to %s)\n", rar::cpu_path_name(rar::cpu_cap()));
  Bytes data(8 << 20);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 2654435761u >> 24);
  std::string path = work + "/encrypted.rar";
  write_file(path, pack(data, rar::writer::Method::STORE, "benchmark password"));
  double extract = extract_time(path, data, "benchmark password");
  printf("stored encrypted member through rar_get_member (%s path) %.1f MB/s\n",
         rar::cpu_path_name(rar::cpu_best_path()), mbps(data.size(), extract));
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::apply_cpu_cap_from_env("rar_bench")) return 2;
  if (argc < 3) {
    fprintf(stderr,
            "usage: rar_bench WORKDIR NAME=FILE... | rar_bench --modules WORKDIR FILE...\n");
    return 2;
  }
  if (argc == 4 && strcmp(argv[1], "--decode") == 0) {  // for extract_bench.sh
    Bytes wav = decode_ogg_to_wav(argv[2]);
    write_file(argv[3], wav);
    return wav.empty();
  }
  if (std::string(argv[1]) == "--modules") {
    if (argc < 4) return 2;
    bench_modules(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    return 0;
  }
  std::string work = argv[1];
  for (int i = 2; i < argc; i++) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    std::string name = arg.substr(0, eq), path = arg.substr(eq + 1);
    bool ogg = path.size() > 4 && path.compare(path.size() - 4, 4, ".ogg") == 0;
    Bytes data = ogg ? decode_ogg_to_wav(path) : read_file(path);
    if (data.empty()) {
      fprintf(stderr, "rar_bench: no data in %s\n", path.c_str());
      return 1;
    }
    bench_input(work, name, data);
  }
  bench_decryption(work);
  return 0;
}
