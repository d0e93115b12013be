// Writes sorted left/right test files for the benchmarks, or the unsorted
// extracts and the master of a monthly job (--extract).
// Deterministic by seed; both sides come from one random stream so that
// --side can write either file alone (e.g. into a FIFO) with the same content.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Generates benchmark input in one of three modes, chosen in main: one giant line, a set of
// unsorted extracts with a master, or the default pair of key-sorted files. The default loop draws
// random numbers per key to decide which side has it and which slice of a shared pool is its
// payload, then formats records straight into the block buffer of an Out. Since one generator
// feeds each decision, the order and number of draws fix the content, so a draw must not depend on
// whether a side is being written.
const char kUsage[] =
    "usage: gen [options] LEFT [RIGHT]\n"
    "  -n LINES         about LINES lines per file (default 1000000)\n"
    "  -w WIDTH         bytes per record incl. line end (default 48)\n"
    "  --long           same as -w 1024\n"
    "  --seed S         random seed (default 1)\n"
    "  --left-only F    share of keys only in LEFT (default 0.01)\n"
    "  --right-only F   share of keys only in RIGHT (default 0.01)\n"
    "  --diff F         share of keys in both with differing lines (0.01)\n"
    "  --two-fields     key in two fields: 0 8 and 20 4\n"
    "  --pick           duplicate keys on both sides (1..--dups each);\n"
    "                   key at 0 in LEFT, at --rpos in RIGHT\n"
    "  --dups D         most lines per key and side with --pick (3)\n"
    "  --rpos P         key start in RIGHT with --pick (default 12)\n"
    "  --run N          with --pick: the key halfway through has N lines\n"
    "                   on each side, besides the others\n"
    "  --tab            key, a tab, the rest (key start 0 on both sides)\n"
    "  --crlf           CR LF line ends\n"
    "  --side l|r|b     write only LEFT, only RIGHT, or both (b)\n"
    "  --bigline BYTES  write one line of BYTES bytes (with its LF) to LEFT\n"
    "  --extract MASTER two unsorted extracts, LEFT and RIGHT (CR LF), of\n"
    "                   about LINES lines of 63 bytes and their line end,\n"
    "                   keyed by customer (0 8), date (9 8) and number\n"
    "                   (21 4), unique in each; and MASTER, sorted, one\n"
    "                   line per customer (0 8), some missing\n"
    "The key is 16 decimal digits at byte 0. A summary goes to stdout.\n";

// The key is kept as digit text with no terminating zero, so it has to be copied by length.
const int kKeyLen = 16;

// Exits with 2, while the usage text exits with 1.
[[noreturn]] void Die(const std::string& msg) {
  std::fprintf(stderr, "gen: %s\n", msg.c_str());
  std::exit(2);
}

struct Rng {
  // The whole state: an extra or missing Next call changes each value drawn after it.
  uint64_t s;
  uint64_t Next() {  // splitmix64: fast and good enough for test data
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
};

// Big blocks so that a gigabyte costs a few hundred write calls.
class Out {
 public:
  // Open may be skipped: on() then stays false and Close does nothing. After Open, Close has to be
  // called, because nothing else writes the last partly filled block.
  Out() = default;
  void Open(const std::string& path) {
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) Die(path + ": " + std::strerror(errno));
    path_ = path;
    // Out does its own buffering, so stdio's is turned off and blocks are not copied twice.
    std::setvbuf(f_, nullptr, _IONBF, 0);
    buf_.resize(kBlock);
  }
  bool on() const { return f_ != nullptr; }
  // Hands out n bytes that count as written at once, so the caller must fill them all. The pointer
  // holds only until the next Reserve, which may flush and reuse the buffer or move it.
  char* Reserve(size_t n) {
    if (used_ + n > buf_.size()) {
      Flush();
      // The flush has just emptied the buffer, so growing it for an oversized request has no
      // pending bytes to keep.
      if (n > buf_.size()) buf_.resize(n);
    }
    char* p = buf_.data() + used_;
    used_ += n;
    return p;
  }
  void Flush() {
    if (used_ && std::fwrite(buf_.data(), 1, used_, f_) != used_)
      Die(path_ + ": " + std::strerror(errno));
    used_ = 0;
  }
  void Close() {
    if (!f_) return;
    Flush();
    if (std::fclose(f_) != 0) Die(path_ + ": " + std::strerror(errno));
    f_ = nullptr;
  }

 private:
  static const size_t kBlock = 4 << 20;
  std::FILE* f_ = nullptr;
  std::string path_;
  std::vector<char> buf_;
  size_t used_ = 0;
};

// For run, bigline and master, zero or empty means the feature is off.
struct Opts {
  uint64_t lines = 1000000;
  int width = 48;
  uint64_t seed = 1;
  double left_only = 0.01, right_only = 0.01, diff = 0.01;
  bool two_fields = false, pick = false, tab = false, crlf = false;
  int dups = 3;
  int rpos = 12;
  uint64_t run = 0;
  char side = 'b';
  uint64_t bigline = 0;
  std::string left, right, master;
};

uint64_t ParseU(const char* s, const char* what) {
  char* end;
  // strtoull reports overflow only through errno and never clears it, so an old value has to go
  // first.
  errno = 0;
  unsigned long long v = std::strtoull(s, &end, 10);
  if (errno || end == s || *end) Die(std::string("bad ") + what + ": " + s);
  return v;
}

double ParseShare(const char* s, const char* what) {
  char* end;
  double v = std::strtod(s, &end);
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
  if (end == s || *end || !(v >= 0 && v < 1))
    Die(std::string("bad ") + what + ": " + s);
  return v;
}

Opts ParseArgs(int argc, char** argv) {
  Opts o;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Takes the next argument and advances i, so the loop does not read the value as an option.
    auto val = [&]() -> const char* {
      if (i + 1 >= argc) Die(a + " needs a value");
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(1);
    } else if (a == "-n") {
      o.lines = ParseU(val(), "line count");
    } else if (a == "-w") {
      o.width = static_cast<int>(ParseU(val(), "width"));
    } else if (a == "--long") {
      o.width = 1024;
    } else if (a == "--seed") {
      o.seed = ParseU(val(), "seed");
    } else if (a == "--left-only") {
      o.left_only = ParseShare(val(), a.c_str());
    } else if (a == "--right-only") {
      o.right_only = ParseShare(val(), a.c_str());
    } else if (a == "--diff") {
      o.diff = ParseShare(val(), a.c_str());
    } else if (a == "--two-fields") {
      o.two_fields = true;
    } else if (a == "--pick") {
      o.pick = true;
    } else if (a == "--dups") {
      o.dups = static_cast<int>(ParseU(val(), "dups"));
    } else if (a == "--rpos") {
      o.rpos = static_cast<int>(ParseU(val(), "rpos"));
    } else if (a == "--run") {
      o.run = ParseU(val(), "run length");
    } else if (a == "--tab") {
      o.tab = true;
    } else if (a == "--crlf") {
      o.crlf = true;
    } else if (a == "--side") {
      std::string s = val();
      if (s != "l" && s != "r" && s != "b") Die("bad side: " + s);
      o.side = s[0];
    } else if (a == "--bigline") {
      o.bigline = ParseU(val(), "bigline size");
    } else if (a == "--extract") {
      o.master = val();
    } else if (a.size() > 1 && a[0] == '-') {
      Die("unknown option " + a + " (try --help)");
    } else {
      // A lone "-" also lands here as a path, because the option test wants more than one
      // character.
      paths.push_back(a);
    }
  }
  if (paths.empty() || paths.size() > 2) {
    std::fputs(kUsage, stderr);
    std::exit(1);
  }
  o.left = paths[0];
  if (paths.size() == 2) o.right = paths[1];
  // The shares become adjacent bands of one random range in main; what they leave over is the
  // share of identical lines.
  if (o.left_only + o.right_only + o.diff >= 1) Die("shares add up to >= 1");
  if (o.dups < 1) Die("dups must be >= 1");
  if (o.run && !o.pick) Die("--run needs --pick");
  // Has to come before the checks below: with --tab the key starts at 0 in RIGHT too, so no column
  // adds to the needed width.
  if (o.tab) o.rpos = 0;
  // The column before the key is rpos - 1 payload bytes and a separator, so 2 is the least that
  // leaves it any payload.
  if (o.pick && !o.tab && o.rpos < 2) Die("rpos must be >= 2");
  int end = o.crlf ? 2 : 1;
  int need = kKeyLen + 2 + end;  // key, separator, one payload byte
  if (o.two_fields) need = 20 + 4 + 1 + end;
  // With LF and one key field this turns 19 into 31 at the default rpos of 12.
  if (o.pick) need += o.rpos;
  if (!o.bigline && o.width < need)
    Die("width must be >= " + std::to_string(need));
  return o;
}

// Exactly 64 characters, so masking with 63 in MakePool reaches each of them and not the
// terminating zero. None is a blank, tab, CR or LF, so payload cannot split a field or line.
const char kAlnum[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+-";

// Payloads are slices of one random pool: cheap, and a line with the same
// key gets the same bytes on both sides.
std::vector<char> MakePool(Rng& rng, size_t n) {
  std::vector<char> pool(n);
  // One draw yields eight characters, one from each byte; the inner bound on n covers a size that
  // is no multiple of 8.
  for (size_t i = 0; i < n; i += 8) {
    uint64_t r = rng.Next();
    for (size_t j = i; j < i + 8 && j < n; j++, r >>= 8)
      pool[j] = kAlnum[r & 63];
  }
  return pool;
}

// Keys grow by a random gap; incrementing the text in place avoids
// formatting a number per line.
void AddToKey(char* key, unsigned gap) {
  int i = kKeyLen - 1;
  unsigned carry = gap;
  // Adds from the last digit leftwards and stops once nothing is carried: 0998 plus 5 gives 3
  // carry 1, 0 carry 1, 0 carry 1, then 1, so 1003.
  while (carry && i >= 0) {
    unsigned d = static_cast<unsigned>(key[i] - '0') + carry;
    key[i] = static_cast<char>('0' + d % 10);
    carry = d / 10;
    i--;
  }
  // Wrapping round to small keys would break the ascending order of the files.
  if (carry) Die("key overflow");
}

int WriteBigLine(const Opts& o) {
  Rng rng{o.seed};
  std::vector<char> pool = MakePool(rng, 1 << 20);
  Out out;
  out.Open(o.left);
  // One byte is kept back for the LF. A size of 3000000 leaves 2999999, written as two full pools
  // of 1048576 and a piece of 902847.
  uint64_t left = o.bigline ? o.bigline - 1 : 0;
  while (left) {
    size_t n = left < pool.size() ? left : pool.size();
    std::memcpy(out.Reserve(n), pool.data(), n);
    left -= n;
  }
  *out.Reserve(1) = '\n';
  out.Close();
  std::printf("lines_l=1 bytes_l=%llu\n",
              static_cast<unsigned long long>(o.bigline));
  return 0;
}

// Extracts as a monthly job gets them: one line per customer, date and
// number, in no order; the right one a month on (a few lines gone, new or
// changed) and with CR LF. Key k orders the lines: 64 keys a customer, 4 a
// date.
const int kExtractWidth = 63;

void FillExtract(char* p, uint64_t k, const std::vector<char>& pool,
                 uint64_t off, bool crlf) {
  // These fields take 26 characters. Key 70 is customer 10000003 (70 / 64 = 1, times 3), date
  // 20250102 (6 / 4 = 1, plus 1) and number 1002 (70 % 4 = 2).
  std::snprintf(p, kExtractWidth, "%08llu 202501%02u %c%c %04u ",
                static_cast<unsigned long long>(10000000 + (k / 64) * 3),
                static_cast<unsigned>(1 + (k % 64) / 4),
                static_cast<char>('A' + k % 7), static_cast<char>('K' + k % 5),
                static_cast<unsigned>(1000 + k % 4));
  int at = 26;
  // Starts on the terminating zero that snprintf left at byte 26 and fills up to byte 62.
  std::memcpy(p + at, pool.data() + off, kExtractWidth - at);
  if (crlf) p[kExtractWidth] = '\r';
  p[kExtractWidth + (crlf ? 1 : 0)] = '\n';
}

int WriteExtracts(const Opts& o) {
  if (o.right.empty()) Die("RIGHT path missing");
  Rng rng{o.seed * 0x9E3779B97F4A7C15ULL + 7};
  const size_t kPool = 1 << 20;
  std::vector<char> pool = MakePool(rng, kPool + kExtractWidth);
  // Per key: 0 both alike, 1 left only, 2 right only, 3 changed.
  std::vector<uint8_t> kind(o.lines);
  // About one key in a hundred gets each special kind. The kinds are settled before either side is
  // written, so both passes agree on them.
  for (uint8_t& c : kind) {
    uint64_t r = rng.Next() % 100;
    c = r == 0 ? 1 : r == 1 ? 2 : r == 2 ? 3 : 0;
  }
  uint64_t n_l = 0, n_r = 0;
  for (int side = 0; side < 2; side++) {
    std::vector<uint32_t> order;
    for (uint64_t k = 0; k < o.lines; k++) {
      // The left pass leaves out kind 2, the right pass kind 1.
      if (kind[k] != (side == 0 ? 2 : 1))
        order.push_back(static_cast<uint32_t>(k));
    }
    // Fisher-Yates shuffle from the end: with i at 5, slot 4 is swapped with one of slots 0 to 4.
    // Each side gets its own order, as the draws go on.
    for (size_t i = order.size(); i > 1; i--) {
      std::swap(order[i - 1], order[rng.Next() % i]);
    }
    Out out;
    out.Open(side == 0 ? o.left : o.right);
    // 64 bytes with LF on the left, 65 with CR LF on the right.
    int width = kExtractWidth + 1 + side;
    for (uint32_t k : order) {
      // The offset depends on the key alone, so an unchanged line has the same payload on both
      // sides. Key 100 reads from 791900; if changed, its right line reads from 791913.
      uint64_t off =
          (k * 7919ULL + (side == 1 && kind[k] == 3 ? 13 : 0)) % kPool;
      FillExtract(out.Reserve(width), k, pool, off, side == 1);
    }
    out.Close();
    (side == 0 ? n_l : n_r) = order.size();
  }
  // The master: every customer but one in twenty.
  Out master;
  master.Open(o.master);
  uint64_t n_m = 0;
  // Also covers a last customer with fewer than 64 keys: 130 lines give customers 0, 1 and 2.
  for (uint64_t c = 0; c * 64 < o.lines; c++) {
    if (rng.Next() % 20 == 0) continue;
    char* p = master.Reserve(32);
    // 8 digits, " customer " and 13 padded columns make 31 characters; the zero in byte 31 is then
    // replaced by the LF.
    std::snprintf(p, 32, "%08llu customer %-13llu",
                  static_cast<unsigned long long>(10000000 + c * 3),
                  static_cast<unsigned long long>(c));
    p[31] = '\n';
    n_m++;
  }
  master.Close();
  using ull = unsigned long long;
  std::printf(
      "lines_l=%llu lines_r=%llu lines_m=%llu bytes_l=%llu bytes_r=%llu\n",
      (ull)n_l, (ull)n_r, (ull)n_m, (ull)(n_l * (kExtractWidth + 1)),
      (ull)(n_r * (kExtractWidth + 2)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Opts o = ParseArgs(argc, argv);
  if (o.bigline) return WriteBigLine(o);
  if (!o.master.empty()) return WriteExtracts(o);

  Rng rng{o.seed * 0x2545F4914F6CDD1DULL + 1};
  const size_t kPool = 1 << 20;
  // The extra width lets a slice start at any offset below kPool without running off the end.
  std::vector<char> pool = MakePool(rng, kPool + o.width);

  Out lout, rout;
  if (o.side != 'r') lout.Open(o.left);
  if (o.side != 'l') {
    if (o.right.empty()) Die("RIGHT path missing");
    rout.Open(o.right);
  }

  const int w = o.width;
  const int end = o.crlf ? 2 : 1;
  const char sep = o.tab ? '\t' : ' ';
  const uint64_t scale = 1ULL << 32;
  // Cumulative bounds on a 32-bit draw. By default they are 42949672, 85899344 and 128849016:
  // below the first a key is only in LEFT, below the second only in RIGHT, below the third it
  // differs, and above that both lines are alike.
  const uint64_t t_l = static_cast<uint64_t>(o.left_only * scale);
  const uint64_t t_r = t_l + static_cast<uint64_t>(o.right_only * scale);
  const uint64_t t_d = t_r + static_cast<uint64_t>(o.diff * scale);

  // Random high half, zero low half: the leading bytes stay mostly equal,
  // as in real ids, and the two-field split (digits 4..11 and 12..15) gets
  // a first field that changes every few thousand lines.
  char key[kKeyLen];
  std::memset(key, '0', kKeyLen);
  for (int i = 0, v = static_cast<int>(rng.Next() % 90000000) + 10000000; i < 8;
       i++, v /= 10)
    key[7 - i] = static_cast<char>('0' + v % 10);
  uint64_t n_l = 0, n_r = 0, c_lonly = 0, c_ronly = 0, c_diff = 0, c_same = 0;
  uint64_t ln_ronly = 0, ln_rboth = 0;  // right lines by key presence (pick)

  // One record: key then separator then payload, padded to w, line end.
  auto fill = [&](char* p, int kpos, uint64_t off, uint64_t prefix_off) {
    if (kpos > 0) {  // a column before the key (pick, right side)
      std::memcpy(p, pool.data() + prefix_off, kpos - 1);
      p[kpos - 1] = sep;
    }
    char* q = p + kpos;
    int body = w - kpos - end;
    if (o.two_fields) {
      // Payload goes down first over the whole body, then the key parts and separators over it, so
      // bytes 9 to 18 between the two fields stay payload.
      std::memcpy(q, pool.data() + off, body);
      std::memcpy(q, key + 4, 8);
      q[8] = sep;
      q[19] = sep;
      std::memcpy(q + 20, key + 12, 4);
      q[24] = sep;
    } else {
      std::memcpy(q, key, kKeyLen);
      q[kKeyLen] = sep;
      std::memcpy(q + kKeyLen + 1, pool.data() + off, body - kKeyLen - 1);
    }
    if (o.crlf) p[w - 2] = '\r';
    p[w - 1] = '\n';
  };

  // Lines of the long run, once it is written: they come on top of -n.
  uint64_t extra = 0;
  // Stops when either side reaches its target, so the other may end a little short.
  while (n_l < o.lines + extra && n_r < o.lines + extra) {
    uint64_t r = rng.Next();
    // The top three bits give a gap of 1 to 8, never 0, so keys strictly ascend. The class uses
    // the low 32 bits and the offset the 29 between, so the three choices share no bits.
    AddToKey(key, 1 + static_cast<unsigned>(r >> 61));
    uint64_t u = r & 0xFFFFFFFFULL;
    uint64_t off = ((r >> 32) & 0x1FFFFFFF) % kPool;
    bool in_l = u >= t_r || u < t_l;
    bool in_r = u >= t_l;
    if (!o.pick) {
      bool differ = u >= t_r && u < t_d;
      if (in_l) {
        if (lout.on()) fill(lout.Reserve(w), 0, off, 0);
        n_l++;
      }
      if (in_r) {
        // Drawn even when RIGHT is not being written; otherwise --side l would shift the stream
        // and change the later lines of LEFT.
        uint64_t r2 = differ ? rng.Next() : 0;
        if (rout.on()) {
          char* p = rout.Reserve(w);
          fill(p, 0, off, 0);
          if (differ) {  // flip one payload byte past the key fields
            int first = o.two_fields ? 25 : kKeyLen + 1;
            // At width 48 with LF and one field this picks a byte from 17 to 46, leaving key,
            // separator and line end alone.
            int pos = first + static_cast<int>(r2 % (w - end - first));
            p[pos] = p[pos] == 'x' ? 'y' : 'x';
          }
        }
        n_r++;
      }
      if (!in_l)
        c_ronly++;
      else if (!in_r)
        c_lonly++;
      else if (differ)
        c_diff++;
      else
        c_same++;
      continue;
    }
    // Pick: every line of a key has its own payload so duplicates differ.
    uint64_t r2 = rng.Next();
    uint64_t cl = 1 + (r2 & 0xFFFF) % static_cast<uint64_t>(o.dups);
    uint64_t cr = 1 + ((r2 >> 16) & 0xFFFF) % static_cast<uint64_t>(o.dups);
    // Fires once, at the first key after half the right lines, and overrides that key's class so
    // that it is on both sides. Setting extra blocks a repeat and raises the loop's target by the
    // run's length.
    if (o.run && !extra && n_r >= o.lines / 2) {
      in_l = in_r = true;
      cl = cr = extra = o.run;
    }
    if (in_l) {
      // The two sides step through the pool by different strides, so matching keys do not bring
      // matching payloads.
      for (uint64_t i = 0; i < cl; i++) {
        if (lout.on()) fill(lout.Reserve(w), 0, (off + 7919 * i) % kPool, 0);
      }
      n_l += cl;
    }
    if (in_r) {
      for (uint64_t i = 0; i < cr; i++) {
        if (rout.on())
          fill(rout.Reserve(w), o.rpos, (off + 104729 * (i + 1)) % kPool,
               (off + 31 * i) % kPool);
      }
      n_r += cr;
      (in_l ? ln_rboth : ln_ronly) += cr;
    }
    // With --pick there is no differing class: keys from that band count as being in both.
    if (!in_l)
      c_ronly++;
    else if (!in_r)
      c_lonly++;
    else
      c_same++;
  }
  lout.Close();
  rout.Close();

  using ull = unsigned long long;
  // The counts cover both sides even if --side wrote just one, and bytes follow from them because
  // each record is exactly w long.
  std::printf("lines_l=%llu lines_r=%llu bytes_l=%llu bytes_r=%llu\n", (ull)n_l,
              (ull)n_r, (ull)(n_l * w), (ull)(n_r * w));
  if (o.pick)
    std::printf(
        "keys_l_only=%llu keys_r_only=%llu keys_both=%llu "
        "lines_r_unmatched=%llu lines_r_matched=%llu\n",
        (ull)c_lonly, (ull)c_ronly, (ull)c_same, (ull)ln_ronly, (ull)ln_rboth);
  else
    std::printf("l_only=%llu r_only=%llu diff=%llu same=%llu\n", (ull)c_lonly,
                (ull)c_ronly, (ull)c_diff, (ull)c_same);
  return 0;
}
