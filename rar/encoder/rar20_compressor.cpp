#include "rar/encoder/rar20_compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "rar/encoder/audio_encoder.h"
#include "rar/encoder/bit_writer.h"
#include "rar/encoder/huffman_lengths.h"
#include "rar/encoder/lz_parser.h"
#include "rar/encoder/match_finder.h"
#include "rar/encoder/table_header.h"

namespace rar {
inline namespace encoder {

namespace {

constexpr uint32_t SEGMENT_SIZE = 0x10000;
// -m normal and best decide the mode and the block boundaries on smaller
// pieces, to follow a module's layout: pattern data, 8-bit and 16-bit
// samples.
constexpr uint32_t SMALL_SEGMENT_SIZE = 0x1000;
// Earlier positions of a prefix that -m best tries: beyond some hundred the
// modules gain next to nothing.
constexpr int BEST_CHAIN_DEPTH = 48;
// A match this long ends the search: on text the chains are long, and
// longer matches seldom pay for the time.
constexpr uint32_t BEST_NICE_LENGTH = 96;
// Parses of each LZ block at -m best once its tables are known.
constexpr int BLOCK_REPARSES = 2;
// Rounds of cutting LZ blocks where their statistics change and parsing the
// parts again at -m best. They stop once a round gains less than SETTLED,
// except on small members, where tables weigh most and rounds cost little.
constexpr int SPLIT_ROUNDS = 5;
constexpr double SETTLED = 0.001;
constexpr uint32_t SMALL_MEMBER = 0x20000;
// Near-optimal parses of each segment at -m best, each priced by the one before.
constexpr int BEST_PASSES = 4;
// Least slacks of the evened-out counts a block's code is also built from.
constexpr uint32_t SMOOTHING_SLACKS[] = {1, 2, 3, 4, 6, 8, 12, 16};
constexpr int SMOOTHINGS = int(sizeof SMOOTHING_SLACKS / sizeof SMOOTHING_SLACKS[0]);

// How many times -m best runs each of its steps: as above, or fewer times
// for a fuzzer (Effort::REDUCED).
struct BestEffort {
  int passes;       // of each segment
  int chain_depth;  // of the match finder
  int block_reparses;
  int split_rounds;
  int smoothings;         // the first this many of SMOOTHING_SLACKS
  bool thorough_headers;  // headers written planned in several rounds (their size is
                          // estimated in a few rounds either way)
  uint32_t segment_size;  // bytes coded in one mode with one parse, and the audio trial
  int bucket_bits;        // size of the match finder's table
};
// The match finder's table at -m best: 2^17 buckets, whatever the member's size.
constexpr int BEST_BUCKET_BITS = 17;
constexpr BestEffort FULL_EFFORT = {BEST_PASSES,        BEST_CHAIN_DEPTH, BLOCK_REPARSES,
                                    SPLIT_ROUNDS,       SMOOTHINGS,       true,
                                    SMALL_SEGMENT_SIZE, BEST_BUCKET_BITS};
// Each step that compares a run with the one before at least twice, the
// others once; segments a sixteenth as long, so that a member of a KiB is
// cut, merged and split as one of some ten KiB is at full effort; a match
// table that such a member does not scatter over megabytes (a cache miss
// for each byte indexed).
constexpr BestEffort REDUCED_EFFORT = {2, 8, 2, 2, 1, false, SMALL_SEGMENT_SIZE / 16, 12};
// The member's, chosen by compressor_begin_member.
BestEffort best_effort = FULL_EFFORT;

// Blocks are also closed at this size, and when what they hold until they
// are written (symbols, and at -m best the matches of every position)
// would pass MAX_BLOCK_MEMORY: that bounds a member's memory whatever its size.
// -m best holds closed blocks back, for its splitter to cut and join them
// anew, until they hold MAX_HELD_MEMORY: the splitter's trials copy them.
constexpr uint32_t MAX_BLOCK_BYTES = 0x400000;
constexpr size_t MAX_BLOCK_MEMORY = 8u << 20;
constexpr size_t MAX_HELD_MEMORY = 4u << 20;
// Audio is tried on segments whose bytes alone cost more than this many bits
// each, and taken without an LZ trial when it needs less than this share of
// that cost.
constexpr double AUDIO_WORTH_TRYING = 5.5;
constexpr double AUDIO_SURE_WIN = 0.93;
// Below -m best, audio is not tried where the byte differences cost this
// share of the bytes themselves or more.
constexpr double DIFFERENCES_HOPELESS = 1.05;
// ... and only with the channel counts whose differences cost at most this
// share more than the cheapest's: on the modules a wider margin seldom
// changes the count chosen, and each count tried codes the trial's bytes.
constexpr double CHANNELS_CLOSE = 1.02;
// ... nor where the bytes cost this many bits each or more and their
// differences more than this share of them: the mark of bytes that are
// already compressed. A lower cost, or an equal share, lets through
// segments where audio still wins by a few bytes.
constexpr double NEAR_RANDOM_BITS = 7.7;
constexpr double DIFFERENCES_NO_BETTER = 1.005;

// The decoder's state, mirrored: what the next member of a solid archive
// continues from.
struct Encoder {
  LzState lz;
  AudioState audio;
  CodeTables tables;
  bool in_stream;     // a compressed member of this solid archive came before
  int literal_price;  // bits of the average literal in the last LZ block
  // The counts of the last LZ segment, which price the first pass of the
  // next near-optimal parse (have_lz_counts false: none yet).
  uint32_t lz_counts[LZ_TABLE_SIZE];
  bool have_lz_counts;
};

Encoder encoder;
Encoder before_last;  // as it was before the last member
bool solid_archive = false;

// A run of symbols coded with one set of tables: a segment, or several
// merged into a block.
struct Block {
  bool audio = false;
  int channels = 1;
  int end_channel = 0;                 // audio channel after the block's last byte
  uint32_t size = 0;                   // bytes covered
  LzRun lz;                            // LZ mode: tokens, counts at table positions, extra bits
  std::vector<uint8_t> symbols;        // audio mode: one per byte
  std::vector<uint32_t> audio_counts;  // audio mode: counts at table positions
  // LZ mode at -m best: the matches of each segment, for the block's reparse.
  std::vector<LzCandidates> pieces;
};

struct LevelSettings {
  ParseLevel parse;
  int bucket_bits;  // size of the match finder's table
  bool always_try_audio;
  uint32_t audio_trial;       // bytes on which the channel count is chosen
  bool every_channel_count;   // audio with 1, 2 and 4 channels, not only the likely ones
  uint32_t audio_index_step;  // positions of sound (coded without an LZ trial) indexed: every n-th
  int optimal_passes;         // near-optimal parses of each segment; 0: the lazy parse
  uint32_t segment_size;      // bytes coded in one mode with one parse
  bool exact_headers;  // new tables priced by their real header; blocks cut, codes evened out
  int chain_depth;     // the match finder's chains (0: buckets only)
};

LevelSettings settings_for(PackLevel level, const BestEffort& effort) {
  switch (level) {
    case PackLevel::FAST:
      return {{4, 32, false, false}, 15, false, 8192, false, 8, 0, SEGMENT_SIZE, false, 0};
    case PackLevel::BEST:
      return {{8, BEST_NICE_LENGTH, true, true},
              effort.bucket_bits,
              true,
              effort.segment_size,
              true,
              1,
              effort.passes,
              effort.segment_size,
              true,
              effort.chain_depth};
    case PackLevel::NORMAL:
      break;
  }
  return {{6, 32, true, true}, 15, false, 2048, false, 8, 0, SMALL_SEGMENT_SIZE, false, 0};
}

const uint32_t* block_counts(const Block& b) {
  return b.audio ? b.audio_counts.data() : b.lz.counts;
}

double block_bits(const Block& b) {
  const uint32_t* c = block_counts(b);
  if (b.audio) {
    double bits = 0;
    for (int ch = 0; ch < b.channels; ch++)
      bits += entropy_bits(c + ch * AUDIO_SYMBOLS, AUDIO_SYMBOLS);
    return bits;
  }
  return lz_run_bits(b.lz);
}

// Calls fn(first, size) for each code table of a block's mode, by its
// place among the table positions: one per audio channel, or the main,
// distance and reuse tables.
template <typename Fn>
void for_each_table(const Block& b, Fn fn) {
  if (b.audio) {
    for (int ch = 0; ch < b.channels; ch++) fn(uint32_t(ch) * AUDIO_SYMBOLS, AUDIO_SYMBOLS);
  } else {
    fn(0u, MAIN_SYMBOLS);
    fn(DISTANCE_TABLE_START, DISTANCE_SYMBOLS);
    fn(REUSE_TABLE_START, REUSE_LENGTH_SYMBOLS);
  }
}

// The code lengths of a block's tables, fitted to its counts.
void block_lengths(const Block& b, uint8_t* lengths) {
  const uint32_t* counts = block_counts(b);
  for_each_table(b, [&](uint32_t first, uint32_t size) {
    build_code_lengths(counts + first, int(size), MAX_CODE_BITS, lengths + first);
  });
}

// The bits of a block's symbols under `lengths`, with the header that sets
// them after `previous`, the tables in force (their first `known` lengths).
uint64_t coded_block_bits(const Block& b, const uint8_t* lengths, const uint8_t* previous,
                          int known) {
  const uint32_t* counts = block_counts(b);
  int n = table_size(b.audio, b.channels);
  static const uint8_t nothing[MAX_TABLE_SIZE] = {};
  uint64_t bits = table_header_bits(b.audio, b.channels, lengths, n <= known ? previous : nothing);
  for (int i = 0; i < n; i++) bits += uint64_t(counts[i]) * lengths[i];
  return bits;
}

// The same after the tables in force.
uint64_t coded_block_bits(const Block& b, const uint8_t* lengths) {
  return coded_block_bits(b, lengths, encoder.tables.lengths, encoder.tables.known);
}

// The code lengths a block is written with: fitted to its counts, or to
// its counts evened out for the header's runs when that costs less.
void chosen_block_lengths(const Block& b, uint8_t* lengths) {
  block_lengths(b, lengths);
  uint64_t bits = coded_block_bits(b, lengths);
  const uint32_t* counts = block_counts(b);
  Block even;
  even.audio = b.audio;
  even.channels = b.channels;
  uint32_t* smoothed = b.audio
                           ? (even.audio_counts.resize(MAX_TABLE_SIZE), even.audio_counts.data())
                           : even.lz.counts;
  for (int k = 0; k < best_effort.smoothings; k++) {
    uint32_t slack = SMOOTHING_SLACKS[k];
    for_each_table(b, [&](uint32_t first, uint32_t size) {
      smooth_counts_for_runs(counts + first, int(size), slack, smoothed + first);
    });
    uint8_t other[MAX_TABLE_SIZE] = {0};
    block_lengths(even, other);
    uint64_t other_bits = coded_block_bits(b, other);
    if (other_bits < bits) {
      bits = other_bits;
      memcpy(lengths, other, size_t(table_size(b.audio, b.channels)));
    }
  }
}

// Bytes a block holds until it is written.
size_t block_memory(const Block& b) {
  size_t bytes = b.lz.tokens.size() * sizeof(LzToken) + b.symbols.size();
  for (const LzCandidates& c : b.pieces)
    bytes += c.matches.size() * sizeof(Match) + (c.first.size() + c.shorts.size()) * 4;
  return bytes;
}

// A new-tables symbol, and what the tables of the block before lose by
// having a code for it, in bits (rough).
constexpr double HEADER_SWITCH_BITS = 12;

// A rough price of a table header, with delta coding.
double header_bits(const Block& b) { return 80 + 2.0 * table_size(b.audio, b.channels); }

// Whether coding `next` with the tables of `block` costs less than a new header.
bool worth_merging(const Block& block, const Block& next, bool exact_headers) {
  if (block.audio != next.audio || block.channels != next.channels) return false;
  if (block.size + next.size > MAX_BLOCK_BYTES) return false;
  if (block_memory(block) + block_memory(next) > MAX_BLOCK_MEMORY) return false;
  Block merged;
  merged.audio = block.audio;
  merged.channels = block.channels;
  merged.lz.extra_bits = block.lz.extra_bits + next.lz.extra_bits;
  const uint32_t* a = block_counts(block);
  const uint32_t* b = block_counts(next);
  uint32_t* m = block.audio
                    ? (merged.audio_counts.resize(MAX_TABLE_SIZE), merged.audio_counts.data())
                    : merged.lz.counts;
  int n = table_size(block.audio, block.channels);
  for (int i = 0; i < n; i++) m[i] = a[i] + b[i];
  double header = header_bits(next);
  if (exact_headers) {
    // What the header would really cost, coded against the block's tables.
    uint8_t before[MAX_TABLE_SIZE] = {0}, after[MAX_TABLE_SIZE] = {0};
    block_lengths(block, before);
    block_lengths(next, after);
    header =
        double(table_header_bits(next.audio, next.channels, after, before)) + HEADER_SWITCH_BITS;
  }
  return block_bits(merged) <= block_bits(block) + block_bits(next) + header;
}

void merge_into(Block& block, Block& next) {
  uint32_t* a = block.audio ? block.audio_counts.data() : block.lz.counts;
  const uint32_t* b = block_counts(next);
  for (int i = 0; i < table_size(block.audio, block.channels); i++) a[i] += b[i];
  block.lz.extra_bits += next.lz.extra_bits;
  block.lz.tokens.insert(block.lz.tokens.end(), next.lz.tokens.begin(), next.lz.tokens.end());
  block.symbols.insert(block.symbols.end(), next.symbols.begin(), next.symbols.end());
  for (LzCandidates& c : next.pieces) block.pieces.push_back(std::move(c));
  block.size += next.size;
  block.end_channel = next.end_channel;
}

// What the average literal of an LZ block cost, the price against which the
// parser weighs the matches of the blocks after it.
int literal_price(const uint32_t* counts) {
  uint64_t literals = 0, symbols = 0;
  for (uint32_t i = 0; i < MAIN_SYMBOLS; i++) symbols += counts[i];
  for (int i = 0; i < 256; i++) literals += counts[i];
  if (literals < 1024) return 8;
  // The ideal lengths, from the counts: a Huffman code comes close, and
  // building it here for every block would cost more than the parse gains.
  double bits =
      entropy_bits(counts, 256) + double(literals) * std::log2(double(symbols) / double(literals));
  return std::clamp(int(bits / double(literals) + 0.5), 4, 9);
}

void write_lz_tokens(BitWriter& writer, const CodeTables& t, const std::vector<LzToken>& tokens) {
  BulkBitWriter w(writer);
  auto put_symbol = [&](int position) { w.put(t.codes[position], t.lengths[position]); };
  for (const LzToken& tok : tokens) {
    put_symbol(tok.symbol);
    if (tok.symbol >= MATCH_FIRST) {
      w.put(tok.length_extra, length_bits[tok.symbol - MATCH_FIRST]);
      put_symbol(DISTANCE_TABLE_START + tok.slot);
      w.put(tok.distance_extra, distance_bits[tok.slot]);
    } else if (tok.symbol >= SHORT_MATCH_FIRST) {
      w.put(tok.distance_extra, short_distance_bits[tok.symbol - SHORT_MATCH_FIRST]);
    } else if (tok.symbol >= OLD_DISTANCE_FIRST) {
      put_symbol(REUSE_TABLE_START + tok.slot);
      w.put(tok.length_extra, length_bits[tok.slot]);
    }
  }
}

void write_audio_symbols(BitWriter& writer, CodeTables& t, const std::vector<uint8_t>& symbols) {
  BulkBitWriter w(writer);
  int channel = t.current_channel;
  for (uint8_t s : symbols) {
    int position = channel * AUDIO_SYMBOLS + s;
    w.put(t.codes[position], t.lengths[position]);
    if (++channel == t.channel_count) channel = 0;
  }
  t.current_channel = channel;
}

void put_new_tables_symbol(BitWriter& w, const CodeTables& t) {
  put_symbol(w, t, t.audio ? t.current_channel * AUDIO_SYMBOLS + AUDIO_NEW_TABLES : LZ_NEW_TABLES);
}

// Writes a block: the new-tables symbol when tables are in force already,
// the header, the symbols. `followed`: a new-tables symbol will follow it,
// so its tables must have a code for that symbol. `smooth`: try codes
// evened out for the header's runs too, and code the header thoroughly.
void write_block(BitWriter& w, Block& b, bool tables_in_force, bool followed, bool smooth) {
  uint32_t* counts = b.audio ? b.audio_counts.data() : b.lz.counts;
  if (followed)
    counts[b.audio ? b.end_channel * AUDIO_SYMBOLS + AUDIO_NEW_TABLES : LZ_NEW_TABLES]++;
  uint8_t lengths[MAX_TABLE_SIZE] = {0};
  if (smooth)
    chosen_block_lengths(b, lengths);
  else
    block_lengths(b, lengths);
  CodeTables& t = encoder.tables;
  if (tables_in_force) put_new_tables_symbol(w, t);
  write_table_header(w, t, b.audio, b.channels, lengths, smooth && best_effort.thorough_headers);
  if (b.audio)
    write_audio_symbols(w, t, b.symbols);
  else
    write_lz_tokens(w, t, b.lz.tokens);
}

// Bytes-only entropy of a segment: what LZ costs on data without repeats.
// Eight bytes a load, which takes fewer instructions than a load per byte:
// every segment is counted.
double order0_bits(const uint8_t* data, uint32_t size) {
  uint32_t counts[256] = {0};
  uint32_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    memcpy(&word, data + i, 8);
    counts[word & 0xFF]++, counts[(word >> 8) & 0xFF]++;
    counts[(word >> 16) & 0xFF]++, counts[(word >> 24) & 0xFF]++;
    counts[(word >> 32) & 0xFF]++, counts[(word >> 40) & 0xFF]++;
    counts[(word >> 48) & 0xFF]++, counts[word >> 56]++;
  }
  for (; i < size; i++) counts[data[i]]++;
  return entropy_bits(counts, 256);
}

// Codes `size` more bytes in audio mode after what `out` holds, advancing `audio`.
void extend_audio_segment(AudioState& audio, const uint8_t* data, uint32_t size, Block& out) {
  int channel = out.end_channel;
  const size_t first = out.symbols.size();
  out.symbols.resize(first + size);
  encode_audio_run(audio, channel, out.channels, data, size, out.symbols.data() + first,
                   out.audio_counts.data());
  out.size += size;
  out.end_channel = channel;
}

constexpr int CHANNEL_CHOICES[3] = {1, 2, 4};

// The channel counts (a bit per count: 1, 2, 4) whose byte differences cost
// at most CHANNELS_CLOSE times the least, and that least in `bits`. The
// entropy of the differences of bytes `channels` apart is what the audio
// predictor costs before its weights adapt, and so a cheap guess at which
// channel count suits the data, and whether audio can pay at all. All three
// are counted in one pass over the bytes.
int likely_channel_counts(const uint8_t* data, uint32_t size, double& bits) {
  static_assert(CHANNEL_CHOICES[0] == 1 && CHANNEL_CHOICES[1] == 2 && CHANNEL_CHOICES[2] == 4,
                "the pass below counts these distances");
  uint32_t counts[3][256] = {};
  for (uint32_t i = 1; i < std::min(size, 4u); i++) {
    counts[0][uint8_t(data[i] - data[i - 1])]++;
    if (i >= 2) counts[1][uint8_t(data[i] - data[i - 2])]++;
  }
  for (uint32_t i = 4; i < size; i++) {
    counts[0][uint8_t(data[i] - data[i - 1])]++;
    counts[1][uint8_t(data[i] - data[i - 2])]++;
    counts[2][uint8_t(data[i] - data[i - 4])]++;
  }
  double each[3];
  bits = 1e300;
  for (int k = 0; k < 3; k++) {
    each[k] = entropy_bits(counts[k], 256);
    bits = std::min(bits, each[k]);
  }
  int choices = 0;
  for (int k = 0; k < 3; k++)
    if (each[k] <= CHANNELS_CLOSE * bits) choices |= CHANNEL_CHOICES[k];
  return choices;
}

// The cheapest audio coding of the segment's first `trial_size` bytes with
// one of `choices` channels (a bit per count: 1, 2, 4), in `out` with the
// predictor state after it; false when audio does not beat the bytes' plain
// entropy there. extend_audio_segment goes on from there.
bool best_audio_trial(const uint8_t* data, uint32_t size, int channel, uint32_t trial_size,
                      int choices, Block& out, AudioState& after) {
  uint32_t trial = std::min(size, trial_size);
  double limit = order0_bits(data, trial);
  bool found = false;
  for (int channels : CHANNEL_CHOICES) {
    if (!(choices & channels)) continue;
    Block b;
    b.audio = true;
    b.channels = channels;
    b.end_channel = channel >= channels ? 0 : channel;
    b.audio_counts.assign(MAX_TABLE_SIZE, 0);
    AudioState state = encoder.audio;
    extend_audio_segment(state, data, trial, b);
    double bits = block_bits(b);
    if (bits < limit) {
      limit = bits;
      out = std::move(b);
      after = state;
      found = true;
    }
  }
  return found;
}

// The bits of a block's symbols scaled from the bytes it covers to `size`
// bytes, with a new header: what a mode tried on part of a segment would
// cost on all of it.
double scaled_bits(const Block& b, uint32_t size) {
  return block_bits(b) * double(size) / double(b.size) + header_bits(b);
}

// Indexes every `step`-th position of [pos, end): sound is seldom repeated
// byte for byte, and indexing costs a cache miss per position.
void index_sparsely(uint32_t pos, uint32_t end, uint32_t step) {
  for (uint32_t p = pos; p < end; p += step) {
    skip_up_to(p);
    index_up_to(p + 1);
  }
  skip_up_to(end);
}

// Makes `lz` the coded segment, with the LZ state after it.
void take_lz_segment(Block& lz, const LzState& lz_after, Block& out) {
  encoder.lz = lz_after;
  memcpy(encoder.lz_counts, lz.lz.counts, sizeof encoder.lz_counts);
  encoder.have_lz_counts = true;
  out = std::move(lz);
}

// Codes the segment [pos, end), which `audio` has coded, when audio did not
// win outright: the bytes of its trial, whose bits scaled to the segment
// are `trial_bits`, are parsed by LZ too, and the mode that coded them
// cheaper codes the segment. On the modules this picks the mode that
// parsing the whole segment picks, nearly always, and where audio wins it
// spares the costly part of the LZ parse.
void code_segment_by_trial(const LevelSettings& level, uint32_t pos, uint32_t end,
                           double trial_bits, Block& audio, const AudioState& audio_after,
                           Block& out) {
  const uint32_t tried = std::min(end - pos, level.audio_trial);
  Block lz;
  LzState lz_after = encoder.lz;
  parse_lz(level.parse, lz_after, pos, pos + tried, encoder.literal_price, lz.lz);
  lz.size = tried;
  if (trial_bits < scaled_bits(lz, end - pos)) {
    index_sparsely(pos + tried, end, level.audio_index_step);
    encoder.audio = audio_after;
    out = std::move(audio);
    return;
  }
  parse_lz(level.parse, lz_after, pos + tried, end, encoder.literal_price, lz.lz);
  lz.size = end - pos;
  take_lz_segment(lz, lz_after, out);
}

// Codes the segment [pos, end) in the cheaper mode, advancing the encoder's
// LZ or audio state. `channel` is the audio channel the segment starts on.
//
// Audio pays only on data whose bytes are spread widely (sampled sound), so
// it is tried only there, first, and below -m best only with the channel
// counts whose byte differences are about the cheapest, and only when these
// cost not much more than the bytes themselves (the predictor improves on
// the differences, but not by much); when it beats even LZ's ideal
// for data without repeats by a clear margin, the LZ parse (the costly
// part, on such data a cache miss per byte) is left out and the bytes are
// only indexed; otherwise below -m best LZ parses the trial's bytes first,
// and parses the rest only where it beat audio there.
void code_segment(const LevelSettings& level, uint32_t pos, uint32_t end, int channel,
                  const Block* open, Block& out) {
  const uint8_t* data = history_at(pos);
  uint32_t size = end - pos;
  Block audio;
  AudioState audio_after;
  bool have_audio = false;
  double audio_bits = 0;
  double plain_bits = order0_bits(data, size);
  // A copy of an earlier member of a solid archive is a run of long matches
  // whatever its content: no audio trial.
  bool copy = repeated_member_distance(pos, size) != 0;
  bool try_audio = !copy && (level.always_try_audio || plain_bits > AUDIO_WORTH_TRYING * size);
  int choices = 1 | 2 | 4;
  if (try_audio && !level.every_channel_count) {
    double differences;
    choices = likely_channel_counts(data, size, differences);
    try_audio = differences < DIFFERENCES_HOPELESS * plain_bits;
    // Near-random bytes (samples stored compressed): on the modules audio
    // never codes them smaller than LZ, and its trial costs as much as the
    // LZ parse.
    if (plain_bits >= NEAR_RANDOM_BITS * size && differences >= DIFFERENCES_NO_BETTER * plain_bits)
      try_audio = false;
  }
  if (try_audio) {
    have_audio =
        best_audio_trial(data, size, channel, level.audio_trial, choices, audio, audio_after);
    if (have_audio) {
      const uint32_t tried = audio.size;
      const double trial_bits = scaled_bits(audio, size);
      extend_audio_segment(audio_after, data + tried, size - tried, audio);
      audio_bits = block_bits(audio) + header_bits(audio);
      if (!level.always_try_audio && audio_bits < AUDIO_SURE_WIN * plain_bits) {
        index_sparsely(pos, end, level.audio_index_step);
        encoder.audio = audio_after;
        out = std::move(audio);
        return;
      }
      // Only where the trial covers half the segment or more: scaled from
      // less (-m fast tries 8 KiB of 64), its bits pick the wrong mode too
      // often.
      if (!level.always_try_audio && tried < size && 2 * tried >= size)
        return code_segment_by_trial(level, pos, end, trial_bits, audio, audio_after, out);
    }
  }

  Block lz;
  LzState lz_after = encoder.lz;
  if (level.optimal_passes) {
    lz.pieces.resize(1);
    gather_candidates(level.parse, pos, end, lz.pieces[0]);
    parse_lz_optimal(lz_after, lz.pieces[0],
                     open && !open->audio     ? open->lz.counts
                     : encoder.have_lz_counts ? encoder.lz_counts
                                              : nullptr,
                     level.optimal_passes, lz.lz);
  } else
    parse_lz(level.parse, lz_after, pos, end, encoder.literal_price, lz.lz);
  lz.size = size;
  if (have_audio && audio_bits < block_bits(lz) + header_bits(lz)) {
    encoder.audio = audio_after;
    out = std::move(audio);
    return;
  }
  take_lz_segment(lz, lz_after, out);
}

// Parses an LZ block again, priced by the counts of its first parse, which
// made its segments before the block's tables were known: from `lz`, the
// LZ state after the blocks written before it, so that it continues their
// distances as written; `lz` becomes the state after it. The block keeps
// the cheaper parse.
void reparse_lz_block(Block& b, LzState& lz, int rounds) {
  if (b.audio) return;
  LzState start = lz;
  for (int round = 0; round < rounds; round++) {
    LzRun again;
    LzState state = start;
    for (const LzCandidates& piece : b.pieces) {
      LzRun part;
      parse_lz_optimal(state, piece, b.lz.counts, 1, part);
      for (uint32_t i = 0; i < LZ_TABLE_SIZE; i++) again.counts[i] += part.counts[i];
      again.extra_bits += part.extra_bits;
      again.tokens.insert(again.tokens.end(), part.tokens.begin(), part.tokens.end());
    }
    if (round > 0 && lz_run_bits(again) >= lz_run_bits(b.lz)) break;
    b.lz = std::move(again);
    lz = state;
  }
}

// The size of blocks as written, near enough: codes fitted to their counts,
// each header coded against the tables before it when it can be.
double written_bits(const std::vector<Block>& blocks) {
  uint8_t previous[MAX_TABLE_SIZE] = {0};
  int known = 0;
  double bits = 0;
  for (const Block& b : blocks) {
    uint8_t lengths[MAX_TABLE_SIZE] = {0};
    block_lengths(b, lengths);
    bits += double(coded_block_bits(b, lengths, previous, known));
    if (!b.audio) bits += double(b.lz.extra_bits);
    memcpy(previous, lengths, sizeof previous);
    known = table_size(b.audio, b.channels);
  }
  return bits;
}

// Consecutive LZ blocks joined into one, for the splitter to cut anew.
std::vector<Block> joined_lz_blocks(const std::vector<Block>& blocks) {
  std::vector<Block> joined;
  for (const Block& b : blocks) {
    if (b.audio || joined.empty() || joined.back().audio) {
      joined.push_back(b);
      continue;
    }
    Block& j = joined.back();
    for (uint32_t i = 0; i < LZ_TABLE_SIZE; i++) j.lz.counts[i] += b.lz.counts[i];
    j.lz.extra_bits += b.lz.extra_bits;
    j.lz.tokens.insert(j.lz.tokens.end(), b.lz.tokens.begin(), b.lz.tokens.end());
    j.size += b.size;
  }
  return joined;
}

// Cuts each LZ block where its statistics change enough to pay for a new
// table header (split_lz_run); each part keeps the counts of its tokens,
// which price its next parse. `starts` gets the stream position of each
// block's first byte, from `member_start` on.
void cut_lz_blocks(std::vector<Block>& blocks, uint32_t member_start,
                   std::vector<uint32_t>& starts) {
  std::vector<Block> out;
  starts.clear();
  uint32_t position = member_start;
  for (Block& b : blocks) {
    if (b.audio) {
      starts.push_back(position);
      position += b.size;
      out.push_back(std::move(b));
      continue;
    }
    std::vector<LzRun> parts;
    split_lz_run(b.lz, parts);
    for (LzRun& part : parts) {
      out.emplace_back();
      out.back().lz = std::move(part);
      for (const LzToken& t : out.back().lz.tokens) out.back().size += t.length;
      starts.push_back(position);
      position += out.back().size;
    }
  }
  blocks = std::move(out);
}

// Whether the LZ blocks cut by cut_lz_blocks are those of the round before,
// `last` (audio blocks have no counts): the same bytes, priced by the same
// counts. The parses after them then repeat the round before exactly.
bool same_cuts(const std::vector<Block>& blocks, const std::vector<Block>& last) {
  if (blocks.size() != last.size()) return false;
  for (size_t k = 0; k < blocks.size(); k++) {
    const Block& a = blocks[k];
    const Block& b = last[k];
    if (a.audio != b.audio || a.size != b.size) return false;
    if (!a.audio && memcmp(a.lz.counts, b.lz.counts, sizeof a.lz.counts) != 0) return false;
  }
  return true;
}

// Parses each LZ block once more over `pieces` (the matches of every LZ
// byte, in stream order), priced by the counts it holds. From the LZ state
// at the blocks' start, so that every block continues the distances of the
// one before as written; returns the state after them.
LzState reparse_cut_blocks(std::vector<Block>& blocks, const std::vector<uint32_t>& starts,
                           const std::vector<LzCandidates>& pieces, LzState lz) {
  size_t first = 0;  // the first piece that may overlap the next block
  for (size_t k = 0; k < blocks.size(); k++) {
    if (blocks[k].audio) continue;
    uint32_t from = starts[k], to = from + blocks[k].size;
    while (first < pieces.size() && pieces[first].end <= from) first++;
    LzRun again;
    for (size_t q = first; q < pieces.size() && pieces[q].begin < to; q++)
      parse_lz_range(lz, pieces[q], std::max(from, pieces[q].begin), std::min(to, pieces[q].end),
                     blocks[k].lz.counts, again);
    blocks[k].lz = std::move(again);
  }
  return lz;
}

// The cut blocks with their counts only: what same_cuts compares.
std::vector<Block> counts_of(const std::vector<Block>& blocks) {
  std::vector<Block> out(blocks.size());
  for (size_t k = 0; k < blocks.size(); k++) {
    out[k].audio = blocks[k].audio;
    out[k].size = blocks[k].size;
    if (!blocks[k].audio) memcpy(out[k].lz.counts, blocks[k].lz.counts, sizeof out[k].lz.counts);
  }
  return out;
}

// -m best's last step: the LZ blocks cut where their statistics change and
// parsed again, each part priced by its own counts where the parse before
// was priced by the whole block's, SPLIT_ROUNDS times, both as merged by
// segments and with neighbouring LZ blocks joined first; the smallest
// result is kept. A round that cuts as the one before, with the same
// counts, would parse as it did: the rounds have settled there.
// `at_start`: the LZ state before the blocks, whose first byte is at
// stream position `start`; `after` becomes the state after them when the
// blocks change.
void split_and_reparse_lz_blocks(std::vector<Block>& blocks, const LzState& at_start,
                                 uint32_t start, LzState& after) {
  std::vector<LzCandidates> pieces;
  for (Block& b : blocks)
    for (LzCandidates& c : b.pieces) pieces.push_back(std::move(c));
  if (pieces.empty()) return;
  double settled = pieces.back().end - start < SMALL_MEMBER ? 0 : SETTLED;
  std::vector<Block> best;
  LzState best_lz = after;
  double best_bits = 1e300;
  std::vector<uint32_t> starts;
  for (bool join : {false, true}) {
    std::vector<Block> trial = join ? joined_lz_blocks(blocks) : blocks;
    if (join && trial.size() == blocks.size()) break;  // no neighbours to join
    double last_bits = 1e300;
    std::vector<Block> last_cuts;
    for (int round = 0; round < best_effort.split_rounds; round++) {
      cut_lz_blocks(trial, start, starts);
      if (round > 0 && same_cuts(trial, last_cuts)) break;
      last_cuts = counts_of(trial);
      LzState lz = reparse_cut_blocks(trial, starts, pieces, at_start);
      double bits = written_bits(trial);
      if (bits < best_bits) {
        best_bits = bits;
        best = trial;
        best_lz = lz;
      }
      if (bits >= last_bits * (1 - settled)) break;
      last_bits = bits;
    }
  }
  blocks = std::move(best);
  after = best_lz;
}

// The match table of a stream that is one member: no larger than the
// member needs (a table that fits the processor's cache is much faster),
// at most the level's. A solid stream goes on with members to come. A
// member under 128 KiB gets the fewest, 128 KiB: packed once, a small
// member spends much of its time fetching the table into the cache, and
// the modules lose nothing by it (dali.xm and ritam.s3m come out smaller).
constexpr int FEWEST_BUCKET_BITS = 11;
constexpr int BYTES_PER_BUCKET_BITS = 6;  // a bucket per 64 bytes of the member
int bucket_bits_for(const LevelSettings& level, uint64_t size) {
  if (solid_archive || level.chain_depth) return level.bucket_bits;
  if (size > WINDOW_SIZE) return level.bucket_bits;
  int needed = size > 1 ? 32 - __builtin_clz(uint32_t(size) - 1) - BYTES_PER_BUCKET_BITS : 0;
  return std::clamp(needed, FEWEST_BUCKET_BITS, level.bucket_bits);
}

void reset_encoder(int bucket_bits, int chain_depth) {
  memset(&encoder.lz, 0, sizeof encoder.lz);
  memset(&encoder.audio, 0, sizeof encoder.audio);
  reset_code_tables(encoder.tables);
  encoder.in_stream = false;
  encoder.literal_price = 8;
  encoder.have_lz_counts = false;
  match_finder_reset(bucket_bits, chain_depth);
}

// The member being compressed. Its bytes are coded a segment at a time as
// they arrive; consecutive segments gather in the open block, which is
// written (and its bytes handed out) once a segment does not join it.
struct MemberRun {
  LevelSettings settings;
  bool continues_solid;
  uint64_t size;        // bytes fed
  uint64_t expected;    // bytes announced
  uint32_t coded;       // stream position of the first byte not yet coded
  int channel;          // audio channel of that byte, once the blocks before are written
  bool have_open;       // `open` holds a block
  uint32_t open_start;  // stream position of its first byte
  Block open;
  bool tables_in_force;     // a block or an earlier member has set tables
  LzState written_lz;       // -m best: the LZ state after the blocks written, as reparsed
  std::vector<Block> held;  // -m best: closed blocks not yet written
  uint32_t held_start;      // stream position of their first byte
  size_t held_memory;       // what they hold
  BitWriter w;
};

MemberRun run;  // the member begun last

// Bytes fed to the match finder at once, so that the history it holds stays
// bounded however much the caller hands over in one call.
constexpr uint32_t FEED_PIECE = 0x40000;
// A position is indexed by its 4-byte prefix: a segment is coded only when
// the 3 bytes after it have come too (or the member has ended), so that its
// last positions are indexed as when the whole member was at hand.
constexpr uint32_t PREFIX_LOOKAHEAD = 3;
// Blocks that held this much are followed by handing the heap's free
// memory back to the system; smaller ones come too often for that.
constexpr size_t TRIM_AFTER = 1u << 20;

void drain(std::vector<uint8_t>& out) {
  out.insert(out.end(), run.w.bytes.begin(), run.w.bytes.end());
  run.w.bytes.clear();
}

// After a block that held `memory` bytes has been written.
void give_back_memory(size_t memory) {
#ifdef __GLIBC__
  // A large block's matches are many small allocations: what the heap keeps
  // of them after they are freed would otherwise add up to some 10 MiB of
  // resident memory that no later block uses in full.
  if (memory >= TRIM_AFTER) malloc_trim(0);
#else
  (void)memory;
#endif
}

// Writes the open block; `followed`: another block or a member's end
// symbol comes after it.
void write_open_block(bool followed) {
  size_t memory = block_memory(run.open);
  if (run.settings.optimal_passes)
    reparse_lz_block(run.open, run.written_lz, best_effort.block_reparses);
  write_block(run.w, run.open, run.tables_in_force, followed, run.settings.exact_headers);
  run.tables_in_force = true;
  run.have_open = false;
  run.open.pieces.clear();
  give_back_memory(memory);
}

// Writes the held blocks (-m best): each parsed again by its own tables,
// then all cut and joined anew by the splitter.
void write_held_blocks(bool followed) {
  LzState at_start = run.written_lz;
  for (Block& b : run.held) reparse_lz_block(b, run.written_lz, best_effort.block_reparses);
  split_and_reparse_lz_blocks(run.held, at_start, run.held_start, run.written_lz);
  for (size_t k = 0; k < run.held.size(); k++) {
    write_block(run.w, run.held[k], run.tables_in_force, k + 1 < run.held.size() || followed, true);
    run.tables_in_force = true;
  }
  run.held.clear();
  give_back_memory(run.held_memory);
  run.held_memory = 0;
}

// Moves the open block to the held ones, in buffers of its own size: the
// open block keeps its reserved ones for the next.
void hold_open_block() {
  if (run.held.empty()) run.held_start = run.open_start;
  run.held_memory += block_memory(run.open);
  run.held.emplace_back();
  Block& held = run.held.back();
  std::swap(held, run.open);
  run.open.lz.tokens.swap(held.lz.tokens);
  run.open.symbols.swap(held.symbols);
  held.lz.tokens.assign(run.open.lz.tokens.begin(), run.open.lz.tokens.end());
  held.symbols.assign(run.open.symbols.begin(), run.open.symbols.end());
  run.have_open = false;
}

// Ends the open block: -m best holds it back while the held blocks stay
// within MAX_HELD_MEMORY, the other levels write it at once. `followed`: another
// block or a member's end symbol comes after it.
void end_open_block(bool followed) {
  if (!run.settings.exact_headers) return write_open_block(followed);
  if (!run.held.empty() && run.held_memory + block_memory(run.open) > MAX_HELD_MEMORY)
    write_held_blocks(true);
  hold_open_block();
  if (run.held_memory >= MAX_HELD_MEMORY) write_held_blocks(followed);
}

// Opens a block with `next`. Its symbols go into the buffers of the block
// before, reserved at their bound once: vectors grown anew for every block
// would leave the heap holding several of them. A block holds about as
// many tokens or symbols as bytes at most, so a member announced as smaller
// than the bound reserves for its size (one that turns out larger grows
// them): a small file costs no megabytes of fresh mappings.
void open_block(Block& next, uint32_t start) {
  std::vector<LzToken> tokens = std::move(run.open.lz.tokens);
  std::vector<uint8_t> symbols = std::move(run.open.symbols);
  tokens.clear();
  symbols.clear();
  tokens.reserve(size_t(std::min<uint64_t>(MAX_BLOCK_MEMORY / sizeof(LzToken), run.expected)));
  symbols.reserve(size_t(std::min<uint64_t>(MAX_BLOCK_BYTES, run.expected)));
  tokens.insert(tokens.end(), next.lz.tokens.begin(), next.lz.tokens.end());
  symbols.insert(symbols.end(), next.symbols.begin(), next.symbols.end());
  run.open = std::move(next);
  run.open.lz.tokens.swap(tokens);
  run.open.symbols.swap(symbols);
  run.open_start = start;
  run.have_open = true;
}

// Codes the segment [run.coded, end) and adds it to the open block, or
// writes that block and opens a new one with it.
void code_next_segment(uint32_t end) {
  Block next;
  code_segment(run.settings, run.coded, end, run.channel, run.have_open ? &run.open : nullptr,
               next);
  if (next.audio) run.channel = next.end_channel;
  uint32_t start = run.coded;
  run.coded = end;
  if (run.have_open && worth_merging(run.open, next, run.settings.exact_headers)) {
    merge_into(run.open, next);
    return;
  }
  if (run.have_open) {
    if (!run.open.audio) encoder.literal_price = literal_price(run.open.lz.counts);
    end_open_block(true);
  }
  open_block(next, start);
}

// Moves the positions the run holds down by `shift`, as the match finder did.
void shift_positions(uint32_t shift) {
  run.coded -= shift;
  run.open_start -= shift;
  run.held_start -= shift;
  for (LzCandidates& c : run.open.pieces) {
    c.begin -= shift;
    c.end -= shift;
  }
  for (Block& b : run.held)
    for (LzCandidates& c : b.pieces) {
      c.begin -= shift;
      c.end -= shift;
    }
}

}  // namespace

void compressor_start_archive(bool solid) {
  solid_archive = solid;
  // The smallest match table: the first member starts the stream afresh
  // and sizes it (a table the size -m normal gives a large member is 2 MiB
  // to clear, more than packing a small module costs).
  reset_encoder(FEWEST_BUCKET_BITS, 0);
  before_last = encoder;
  match_finder_mark();
}

bool compressor_begin_member(PackLevel level, uint64_t expected_size, Effort effort) {
  best_effort = effort == Effort::REDUCED ? REDUCED_EFFORT : FULL_EFFORT;
  run.settings = settings_for(level, best_effort);
  run.continues_solid = solid_archive && encoder.in_stream;
  if (!run.continues_solid)
    reset_encoder(bucket_bits_for(run.settings, expected_size), run.settings.chain_depth);
  before_last = encoder;
  match_finder_mark();
  run.size = 0;
  run.expected = expected_size;
  run.coded = match_finder_begin_member();
  run.channel = encoder.tables.current_channel;
  run.have_open = false;
  run.open = Block();
  run.held.clear();
  run.held_memory = 0;
  run.tables_in_force = run.continues_solid;
  run.written_lz = encoder.lz;
  run.w = BitWriter();
  return run.continues_solid;
}

void compressor_feed(const uint8_t* data, uint32_t size, std::vector<uint8_t>& out) {
  const uint32_t segment = run.settings.segment_size;
  while (size > 0) {
    uint32_t piece = std::min(size, FEED_PIECE);
    // The held and open blocks are read again when written (-m best), and
    // matches reach a window back from its start.
    uint32_t keep = !run.held.empty() ? run.held_start : run.have_open ? run.open_start : run.coded;
    keep = keep - history_start() > WINDOW_SIZE ? keep - WINDOW_SIZE : history_start();
    if (uint32_t shift = match_finder_extend(data, piece, keep)) shift_positions(shift);
    run.size += piece;
    data += piece;
    size -= piece;
    while (history_end() - run.coded >= segment + PREFIX_LOOKAHEAD)
      code_next_segment(run.coded + segment);
    drain(out);
  }
}

void compressor_finish_member(std::vector<uint8_t>& out) {
  if (run.continues_solid && run.size == 0) return;
  for (uint32_t end = history_end(); run.coded < end;)
    code_next_segment(run.coded + std::min(run.settings.segment_size, end - run.coded));
  // A member that starts afresh begins with a header even when empty: the
  // decoder reads one, and a solid member after it continues its tables.
  if (!run.have_open && run.held.empty() && !run.tables_in_force) run.have_open = true;
  if (run.have_open) end_open_block(solid_archive);
  if (!run.held.empty()) write_held_blocks(solid_archive);
  if (run.settings.optimal_passes) encoder.lz = run.written_lz;
  if (solid_archive) {
    CodeTables& t = encoder.tables;
    uint8_t same[MAX_TABLE_SIZE];
    memcpy(same, t.lengths, sizeof same);
    put_new_tables_symbol(run.w, t);
    write_table_header(run.w, t, t.audio, t.channel_count, same,
                       run.settings.exact_headers && best_effort.thorough_headers);
  }
  flush_bits(run.w);
  drain(out);
  run.w = BitWriter();
  run.open = Block();
  encoder.in_stream = solid_archive;
}

void compressor_forget_last_member() {
  encoder = before_last;
  match_finder_rewind();
}

PackedMember compress_member(const uint8_t* data, uint32_t size, PackLevel level, Effort effort) {
  PackedMember out;
  out.continues_solid = compressor_begin_member(level, size, effort);
  compressor_feed(data, size, out.bytes);
  compressor_finish_member(out.bytes);
  return out;
}

}  // namespace encoder
}  // namespace rar
