// ostrel-crosscheck against certificates that ostrel writes: real sets of
// every kind pass with either engine and any number of jobs, and planted
// faults fail, each with its own message. The determinants that the
// messages name are computed here by a plain elimination of the square that
// the export code assembles, independently of FLINT, LinBox and the tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "tool_files.hpp"

#ifdef OSTREL_CROSSCHECK_BIN

#include "arith/field.hpp"
#include "basis/blocks.hpp"
#include "block_matrix.hpp"
#include "determinant.hpp"
#include "model/context.hpp"
#include "model/curve_config.hpp"
#include "pivot_rows.hpp"

namespace {

using fvtest::lines_of;
using fvtest::read_file;
using fvtest::run_process;
using fvtest::ScratchDir;
using fvtest::write_file;

// Proves the cases (m, t) of a pair at a prime, each into a certificate file
// of its own, as a sharded run does; returns the file names.
std::vector<std::string> prove_cases(const ScratchDir& dir, int d1, int d2, int prime,
                                     const std::vector<std::pair<int, int>>& cases, bool full_certificate = true) {
    std::vector<std::string> files;
    for (const auto& [m, t] : cases) {
        // The name holds the prime, m and t but not the degrees: p = 5 with (2, 1) gives
        // c5_2_1.jsonl. Two pairs proved at the same prime and case therefore need separate
        // scratch directories.
        const std::string name =
            "c" + std::to_string(prime) + "_" + std::to_string(m) + "_" + std::to_string(t) + ".jsonl";
        std::vector<std::string> args{"--degrees",
                                      std::to_string(d1),
                                      std::to_string(d2),
                                      "--m",
                                      std::to_string(m),
                                      "--t",
                                      std::to_string(t),
                                      "--prime",
                                      std::to_string(prime),
                                      "--mode",
                                      "full",
                                      "--jobs",
                                      "2",
                                      "--certificate",
                                      name,
                                      "--report",
                                      "r.txt"};
        // Without this option the certificate has no pivot rows to rebuild a square from;
        // ErrorsAndSkippedBlocks passes false to get the message for that.
        if (full_certificate) args.push_back("--full-certificate");
        const fvtest::ProcessResult r = run_process(OSTREL_BIN, args, dir.path());
        // Status 1 is accepted too, because a set may hold a block that is not proved, as the
        // (2,6) case below does. The check is an EXPECT since the fatal ASSERT macros need a
        // function that returns void.
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
        files.push_back(name);
    }
    return files;
}

// Certificate and record names in args are resolved inside dir, because run_process changes to
// that directory before it starts the program.
fvtest::ProcessResult crosscheck(const ScratchDir& dir, std::vector<std::string> args) {
    return run_process(OSTREL_CROSSCHECK_BIN, args, dir.path());
}

// Works on its own copy of a, so an option list can be used for several runs. Callers put the
// options first and the certificate files last.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Blocks proved by their full matrix in a set of certificate files.
std::size_t full_proofs(const ScratchDir& dir, const std::vector<std::string>& files) {
    std::size_t n = 0;
    for (const std::string& f : files)
        for (const std::string& line : lines_of(read_file(dir / f))) {
            // The mark spans two neighbouring fields, so it relies on the writer's field order and
            // on there being no spaces. A case line holds many blocks, hence the count of
            // occurrences within the line and not of lines.
            const std::string mark = "\"proof\":\"full\",\"proved\":true";
            for (std::size_t at = line.find(mark); at != std::string::npos; at = line.find(mark, at + 1)) ++n;
        }
    return n;
}

// A record line without the fields that differ between runs (threads,
// seconds, peak memory, engine).
std::string record_key(const std::string& line) {
    // Joins the text before the engine field to the text from det_mod_p up to seconds, so the
    // fields must come in the order engine, det_mod_p, seconds. What is left ends like
    // ...\"columns\":12,\"det_mod_p\":3,\"determinant\":3,\"expected\":3,\"agrees\":true.
    const std::size_t engine = line.find(",\"engine\"");
    const std::size_t det = line.find(",\"det_mod_p\"");
    const std::size_t seconds = line.find(",\"seconds\"");
    return line.substr(0, engine) + line.substr(det, seconds - det);
}

std::vector<std::string> sorted_record(const ScratchDir& dir, const std::string& name) {
    std::vector<std::string> keys;
    for (const std::string& line : lines_of(read_file(dir / name))) keys.push_back(record_key(line));
    // Sorting makes the comparison independent of the order in which parallel jobs write their
    // records.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The quotes and the colon around the key keep a longer field name that merely contains it from
// matching.
long long number_in(const std::string& line, const std::string& key) {
    return fvtest::number_after(line, "\"" + key + "\":", 0);
}

// --- the determinant of a square, computed here -----------------------------

long long power_mod(long long b, long long e, long long p) {
    // Square and multiply: r times b to the power e keeps its value mod p through the loop. For
    // 3^3 mod 5, r becomes 3 and b becomes 9 % 5 = 4, then r = 3 * 4 % 5 = 2, the inverse of 3.
    // Expects b and e not to be negative.
    long long r = 1;
    for (b %= p; e > 0; e >>= 1, b = b * b % p)
        if (e & 1) r = r * b % p;
    return r;
}

// Gaussian elimination mod p (p < 2^31, so products fit 64 bits).
long long determinant_mod(std::vector<std::vector<long long>> a, long long p) {
    // Expects a square matrix with entries already reduced to 0 .. p - 1, since the pivot search
    // compares with plain 0. An empty matrix gives 1, the empty product.
    const std::size_t n = a.size();
    long long det = 1;
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        while (pivot < n && a[pivot][c] == 0) ++pivot;
        // No nonzero entry is left in this column at or below the diagonal, so the matrix is
        // singular.
        if (pivot == n) return 0;
        if (pivot != c) {
            std::swap(a[pivot], a[c]);
            // Swapping two rows negates the determinant; p - det is that negative as a residue,
            // for example 5 - 3 = 2.
            det = (p - det) % p;
        }
        det = det * a[c][c] % p;
        // By Fermat's little theorem the power p - 2 is the inverse, which holds only for a prime
        // p and a nonzero pivot. The swap above has made the pivot nonzero.
        const long long inverse = power_mod(a[c][c], p - 2, p);
        for (std::size_t r = c + 1; r < n; ++r) {
            const long long f = a[r][c] * inverse % p;
            if (f == 0) continue;
            // In C++ the remainder takes the sign of the dividend, so p is added before the last
            // reduction. With p = 5, 1 - 2 * 4 = -7 leaves -2, and adding 5 gives 3. Subtracting a
            // multiple of the pivot row leaves the determinant unchanged.
            for (std::size_t k = c; k < n; ++k) a[r][k] = ((a[r][k] - f * a[c][k]) % p + p) % p;
        }
    }
    return det;
}

// The sign of the permutation that sorts keys, by counting inversions.
int inversion_sign(const std::vector<std::uint64_t>& keys) {
    // Compares every pair instead of sorting, so it can serve as a check on the tool's
    // sorting_sign. For 3 1 2 the pairs (3,1) and (3,2) are out of order, two inversions, so the
    // sign is +1. Equal keys count as in order.
    std::size_t inversions = 0;
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size(); ++j) inversions += keys[i] > keys[j];
    return inversions % 2 == 0 ? 1 : -1;
}

// A block's matrix assembled by the export code.
struct Assembled {
    fvexport::BlockMatrix matrix;
    // Kept with the matrix so that square_determinant reduces by the prime of this assembly,
    // whatever fv::MODULUS holds by then.
    int prime = 0;
};

Assembled assemble(int d1, int d2, int m, int t, int prime, const std::string& orbit, int epsilon) {
    const fv::CurveConfig config = fv::curve_config(d1, d2);
    // The modulus is process-wide and must be in place before the context is built and
    // precomputed. It is not restored, so it stays at this prime after the return.
    fv::MODULUS = prime;
    fv::Context ctx(m, t, config);
    ctx.precompute(fv::Flavour::full);
    const fv::Block block = fvexport::find_block(config, orbit, epsilon);
    return {fvexport::assemble_block(ctx, fv::block_columns(config, m, block), fv::Flavour::full), prime};
}

// The determinant of the square on the rows named by keys, in key order.
long long square_determinant(const Assembled& a, std::vector<std::uint64_t> keys) {
    // Key order makes the result independent of how the certificate lists its rows. det_mod_p
    // belongs to the listed order, so the two values agree up to the sign of the sorting
    // permutation.
    std::sort(keys.begin(), keys.end());
    // Pass as many keys as the matrix has columns, or the result is not the determinant of a
    // square. Entries missing from a sparse column stay 0, so a key that is no row of the matrix
    // gives a zero row and the determinant 0.
    std::vector<std::vector<long long>> square(keys.size(), std::vector<long long>(a.matrix.columns.size(), 0));
    for (std::size_t r = 0; r < keys.size(); ++r)
        for (std::size_t c = 0; c < a.matrix.columns.size(); ++c) {
            const auto it = a.matrix.columns[c].find(keys[r]);
            if (it != a.matrix.columns[c].end()) square[r][c] = it->second;
        }
    return determinant_mod(square, a.prime);
}

// --- the certificate text ---------------------------------------------------

// [begin, end) of one block object in a case line.
std::pair<std::size_t, std::size_t> block_span(const std::string& line, const std::string& orbit, int epsilon) {
    // Matches the opening of a block object, whose first two fields must be the orbit and epsilon.
    // The comma at the end closes the number, so epsilon 1 cannot match a longer number that
    // starts with 1.
    const std::string head = "{\"character_orbit\":\"" + orbit + "\",\"epsilon\":" + std::to_string(epsilon) + ",";
    const std::size_t begin = line.find(head);
    if (begin == std::string::npos) throw std::runtime_error("no block " + orbit);
    // The span runs to the opening of the next block, so it includes the comma between them. For
    // the last block it runs to the end of the line and takes in whatever closes the case. An edit
    // must therefore keep the tail of the text.
    const std::size_t next = line.find("{\"character_orbit\":", begin + 1);
    return {begin, next == std::string::npos ? line.size() : next};
}

std::vector<std::string> pivot_labels(const std::string& block) {
    std::vector<std::string> labels;
    // The labels contain commas themselves, so the scan looks for an opening quote followed by a
    // parenthesis and cuts at the closing quote. It goes on to the end of the text given, so pass
    // a single block. A block without the list gives no labels, because a search from npos finds
    // nothing.
    const std::size_t from = block.find("\"pivot_rows\":[");
    for (std::size_t at = block.find("\"(", from); at != std::string::npos; at = block.find("\"(", at + 1))
        labels.push_back(block.substr(at + 1, block.find('"', at + 1) - at - 1));
    return labels;
}

std::string with_pivot_labels(std::string block, const std::vector<std::string>& labels) {
    // 14 is the length of the quoted name with its colon and opening bracket, so from is the first
    // character inside the list. Labels hold no closing bracket, so the next one ends the list.
    const std::size_t from = block.find("\"pivot_rows\":[") + 14;
    const std::size_t to = block.find(']', from);
    std::string list;
    // The first label gets only its opening quote and later ones a comma before it; no labels at
    // all leave an empty list.
    for (const std::string& l : labels) list += (list.empty() ? "\"" : ",\"") + l + "\"";
    return block.replace(from, to - from, list);
}

// Replaces the value of "key": (up to the next comma or brace) in block.
std::string with_field(std::string block, const std::string& key, const std::string& value) {
    // The 3 covers two quotes and the colon. The value goes in as written, so a string must bring
    // its own quotes, and a list cannot be replaced this way because the value ends at its first
    // comma. The quotes also keep rows from matching pivot_rows, and rank from matching rank_data.
    const std::size_t at = block.find("\"" + key + "\":") + key.size() + 3;
    const std::size_t end = block.find_first_of(",}", at);
    return block.replace(at, end - at, value);
}

std::string field(const std::string& block, const std::string& key) {
    // Cuts as with_field does and takes the first match. A string value comes back with its
    // quotes.
    const std::size_t at = block.find("\"" + key + "\":") + key.size() + 3;
    return block.substr(at, block.find_first_of(",}", at) - at);
}

std::vector<std::uint64_t> keys_of(const std::vector<std::string>& labels, int k_max) {
    std::vector<std::uint64_t> keys;
    // Every label must name a key for this k_max, since the optional is read without a test. The
    // planted labels that have no key are therefore not passed through here.
    for (const std::string& l : labels) keys.push_back(*fvcross::pivot_row_key(l, k_max));
    return keys;
}

// --- units ------------------------------------------------------------------

TEST(CrossCheckPivotRows, LabelsBecomeTheWritersKeys) {
    // The worked example's rows (tag 0, m = 2: k_max 0) and one of a layer.
    EXPECT_EQ(fvcross::pivot_row_key("(0,0,0,1,3)", 0), fv::row_key(0, 0, 0, 1, 3, 0));
    // The label's five fields are the first five arguments of row_key, and k_max is passed to both
    // sides because the key depends on it.
    EXPECT_EQ(fvcross::pivot_row_key("(1,0,2,3,4)", 1), fv::row_key(1, 0, 2, 3, 4, 1));
    // Fields that no key of the case holds name no row.
    for (const std::string none : {"(0,1,0,1,3)", "(0,0,32,1,3)", "(8,0,0,1,3)", "(0,0,0,1048576,0)", "(0,0,0,01,3)"})
        EXPECT_FALSE(fvcross::pivot_row_key(none, 0).has_value()) << none;
    // Text that is not a label throws, unlike the well-formed labels above, which only give an
    // empty result. The table has an empty text, a missing field, a missing parenthesis at either
    // end, a minus sign and a trailing space.
    for (const std::string bad : {"", "(0,0,0,1)", "(0,0,0,1,3", "0,0,0,1,3)", "(0,0,0,1,-3)", "(0,0,0,1,3) "})
        EXPECT_THROW(fvcross::pivot_row_key(bad, 0), std::runtime_error) << bad;
}

TEST(CrossCheckPivotRows, SortingSignAndRepeats) {
    struct Case {
        std::vector<std::uint64_t> keys;
        int sign;
    };
    // The signs follow from the inversions: 4 3 2 1 has 6 and 5 4 3 2 1 has 10, both even, while 2
    // 1 4 3 6 5 has 3 and gives -1. The empty and one-element lists have none and give +1.
    for (const Case& c : std::vector<Case>{{{}, 1},
                                           {{7}, 1},
                                           {{1, 2, 3}, 1},
                                           {{2, 1, 3}, -1},
                                           {{3, 1, 2}, 1},
                                           {{4, 3, 2, 1}, 1},
                                           {{5, 4, 3, 2, 1}, 1},
                                           {{2, 1, 4, 3, 6, 5}, -1}}) {
        EXPECT_EQ(fvcross::sorting_sign(c.keys), c.sign);
        // This also tests the local inversion count, on which the planted faults below rely for
        // their expected messages.
        EXPECT_EQ(fvcross::sorting_sign(c.keys), inversion_sign(c.keys));
    }
    EXPECT_FALSE(fvcross::first_repeated({1, 2, 3}).has_value());
    // Both 1 and 3 occur twice. The 1 is reported, which is the smaller of them and also the first
    // to recur from the left.
    EXPECT_EQ(fvcross::first_repeated({3, 1, 2, 1, 3}), std::optional<std::uint64_t>(1));
}

// --- real sets --------------------------------------------------------------

TEST(CrossCheck, WorkedExampleTheSignByHand) {
    ScratchDir dir;
    const std::vector<std::string> files = prove_cases(dir, 3, 3, 5, {{2, 1}});
    // The first line of a certificate file is the run header, so the single case proved here is
    // the second line.
    const std::string line = lines_of(read_file(dir / files[0])).at(1);
    const auto [begin, end] = block_span(line, "00", -1);
    const std::string block = line.substr(begin, end - begin);
    ASSERT_EQ(field(block, "det_mod_p"), "3");
    // Its pivot rows sorted by key (e1, then z, then u) are columns
    // 3 6 0 2 5 9 1 7 4 11 8 10: cycles (0 3 2) (1 6) (4 5 9 11 10 8) (7),
    // 12 - 4 = 8 transpositions, so sign(s) = +1 and the determinant is 3.
    const std::vector<std::uint64_t> keys = keys_of(pivot_labels(block), 0);
    // Sorts column numbers instead of keys: afterwards order[i] is the position, in the
    // certificate's list, of the row with the i-th smallest key. This is the permutation whose
    // cycles are counted above.
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    EXPECT_EQ(order, (std::vector<std::size_t>{3, 6, 0, 2, 5, 9, 1, 7, 4, 11, 8, 10}));
    EXPECT_EQ(fvcross::sorting_sign(keys), 1);
    // The sign is +1 here, so the determinant in key order equals the certificate's det_mod_p with
    // no change of sign. This elimination uses neither engine.
    EXPECT_EQ(square_determinant(assemble(3, 3, 2, 1, 5, "00", -1), keys), 3);

    for (const std::string engine : {"flint", "linbox"}) {
        if (engine == "linbox" && !fvcross::have_linbox()) continue;
        // The orbit and epsilon options narrow the case to the one block worked out above, which
        // is why the output speaks of 1 block and the record has one line.
        const fvtest::ProcessResult r = crosscheck(
            dir, {"--engine", engine, "--orbit", "00", "--epsilon", "-1", "--record", "rec.jsonl", files[0]});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, engine == "flint"
                             ? "CROSS-CHECK PASSED: 1 block(s), determinants recomputed by FLINT (1) and LinBox (0)\n"
                             : "CROSS-CHECK PASSED: 1 block(s), determinants recomputed by FLINT (0) and LinBox (1)\n");
        const std::string record = read_file(dir / "rec.jsonl");
        EXPECT_EQ(
            record.rfind(
                "{\"pair\":\"(3,3)\",\"prime\":5,\"m\":2,\"t\":1,\"orbit\":\"00\",\"epsilon\":-1,"
                "\"columns\":12,\"engine\":\"" +
                    fvcross::engine_name(engine == "flint" ? fvcross::Engine::flint : fvcross::Engine::linbox) + "\",",
                0),
            0u)
            << record;
        // Searching for the five fields as one run of text also fixes their order, on which
        // record_key depends. The time after them varies and is left open.
        EXPECT_NE(record.find(",\"det_mod_p\":3,\"determinant\":3,\"expected\":3,\"agrees\":true,\"seconds\":"),
                  std::string::npos)
            << record;
        EXPECT_EQ(lines_of(record).size(), 1u);
    }
}

// --- the engines on squares made here ----------------------------------------

// A random n x n matrix mod p, about a third of it nonzero; with `singular`
// its last row repeats its first.
std::vector<std::vector<long long>> random_square(std::size_t n, long long p, unsigned seed, bool singular) {
    // The generator's sequence is fixed by the standard and is reduced with % instead of a library
    // distribution, so a seed gives the same matrix on every platform and a failure can be
    // repeated.
    std::mt19937_64 draw(seed);
    std::vector<std::vector<long long>> a(n, std::vector<long long>(n, 0));
    for (auto& row : a)
        for (long long& v : row)
            if (draw() % 3 == 0) v = static_cast<long long>(1 + draw() % static_cast<std::uint64_t>(p - 1));
    // With n = 1 the first and the last row are the same one, so copying would not make the matrix
    // singular; callers must not expect 0 there.
    if (singular && n > 1) a[n - 1] = a[0];
    return a;
}

std::uint64_t engine_determinant(fvcross::Engine engine, const std::vector<std::vector<long long>>& a, long long p) {
    const std::unique_ptr<fvcross::Square> square =
        fvcross::engine_square(engine, a.size(), static_cast<std::uint64_t>(p));
    // Only nonzero entries are handed over, so an engine has to treat the places it was not given
    // as zero. Values are below 2^31 and fit the 32-bit argument.
    for (std::size_t r = 0; r < a.size(); ++r)
        for (std::size_t c = 0; c < a.size(); ++c)
            if (a[r][c] != 0) square->put(r, c, static_cast<std::uint32_t>(a[r][c]));
    return square->determinant(2);
}

// Every engine gives the determinant of the plain elimination here, nonzero
// or zero, at primes around the edges of LinBox's dense fields (4096 for
// float residues, 94906265 for double) and up to 2^31 - 1; the dense one
// refuses primes its fields cannot hold.
TEST(CrossCheckSquares, EnginesAgreeWithAPlainEliminationAtEveryFieldEdge) {
    std::vector<fvcross::Engine> engines{fvcross::Engine::flint};
    if (fvcross::have_linbox()) engines.insert(engines.end(), {fvcross::Engine::linbox, fvcross::Engine::linbox_dense});
    for (const long long p : {5LL, 7LL, 4093LL, 4099LL, 65521LL, 94906249LL, 94906297LL, 2147483647LL}) {
        // The primes 94906249 and 94906297 lie on either side of this bound, as 4093 and 4099 lie
        // on either side of 4096, so both sides of both edges are tried.
        const bool dense_takes = p <= 94906265;
        if (fvcross::have_linbox()) {
            // The size of a dense cell shows which field was chosen: 4 bytes at 4093, 8 bytes at
            // 4099, and 0 at 94906297, where no dense field fits.
            EXPECT_EQ(fvcross::linbox_dense_cell_bytes(p), p <= 4096 ? 4u : dense_takes ? 8u : 0u);
        }
        for (const std::size_t n : {std::size_t{1}, std::size_t{17}, std::size_t{160}}) {
            for (const bool singular : {false, true}) {
                // The seed does not depend on singular, so the two matrices of a size differ only
                // in the last row. The largest sum, 2147483647 + 160, still fits 32 unsigned bits.
                const auto a = random_square(n, p, static_cast<unsigned>(p + n), singular);
                const long long expected = determinant_mod(a, p);
                // Confirms that the reference value itself is 0 before the engines are compared
                // with it. Size 1 is left out because random_square does not make it singular.
                if (singular && n > 1) {
                    ASSERT_EQ(expected, 0);
                }
                for (const fvcross::Engine engine : engines) {
                    if (engine == fvcross::Engine::linbox_dense && !dense_takes) {
                        // The expectation covers building the square, filling it and eliminating
                        // it, so the refusal may come at any of these steps.
                        EXPECT_THROW(engine_determinant(engine, a, p), std::runtime_error);
                        continue;
                    }
                    EXPECT_EQ(engine_determinant(engine, a, p), static_cast<std::uint64_t>(expected))
                        << fvcross::engine_method(engine) << " p=" << p << " n=" << n;
                }
            }
        }
    }
}

// Dense squares taken on several threads at once give the determinants they
// give one at a time (a BLAS that cannot take calls at once is held to one).
TEST(CrossCheckSquares, DenseEliminationsSideBySideGiveTheSameDeterminants) {
    if (!fvcross::have_linbox()) GTEST_SKIP() << "no LinBox in this build";
    constexpr std::size_t SQUARES = 6, N = 700;
    std::vector<std::vector<std::vector<long long>>> squares;
    std::vector<std::uint64_t> alone;
    for (std::size_t k = 0; k < SQUARES; ++k) {
        squares.push_back(random_square(N, 5, static_cast<unsigned>(100 + k), false));
        alone.push_back(engine_determinant(fvcross::Engine::linbox_dense, squares.back(), 5));
    }
    // Only the first square is checked against the plain elimination, whose work grows with the
    // cube of N. The others serve to compare the engine with itself.
    EXPECT_EQ(alone[0], static_cast<std::uint64_t>(determinant_mod(squares[0], 5)));
    // Several rounds give the threads more chances to overlap in different ways.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::uint64_t> together(SQUARES);
        {
            // The vector of threads is destroyed at the end of the inner block and each jthread
            // joins there, so together is complete before it is compared. Moving the comparison
            // inside the block would race with the writers.
            std::vector<std::jthread> threads;
            for (std::size_t k = 0; k < SQUARES; ++k)
                threads.emplace_back([&, k] {
                    // Each thread writes its own element and only reads the shared squares, so no
                    // lock is needed. k is captured by value because the loop goes on changing it.
                    together[k] = engine_determinant(fvcross::Engine::linbox_dense, squares[k], 5);
                });
        }
        EXPECT_EQ(together, alone);
    }
}

// One parameter of the suite: a pair of degrees, a prime, and the (m, t) cases to prove, which go
// to prove_cases as they are.
struct SetCase {
    int d1, d2, prime;
    std::vector<std::pair<int, int>> cases;
};

// GoogleTest finds this by the type of its argument and uses it to show the parameter in messages.
// Without it the struct would be printed as raw bytes.
void PrintTo(const SetCase& c, std::ostream* out) { *out << "(" << c.d1 << "," << c.d2 << ") p=" << c.prime; }

class CrossCheckSets : public ::testing::TestWithParam<SetCase> {};

// Every block of the set passes with FLINT and with LinBox, which find the
// same determinants; auto gives the same records with one job and with four.
TEST_P(CrossCheckSets, PassWithBothEnginesAndAnyJobs) {
    const SetCase& c = GetParam();
    ScratchDir dir;
    const std::vector<std::string> files = prove_cases(dir, c.d1, c.d2, c.prime, c.cases);
    const std::size_t n = full_proofs(dir, files);
    // A set with no full proof would leave the cross-check nothing to do, so the comparisons below
    // would say nothing.
    ASSERT_GT(n, 0u);
    const std::string count = std::to_string(n);

    const fvtest::ProcessResult flint =
        crosscheck(dir, with({"--engine", "flint", "--jobs", "3", "--record", "f.jsonl"}, files));
    ASSERT_EQ(flint.status, 0) << flint.out << flint.err;
    // The count comes from the certificates themselves, so a block that the tool dropped without a
    // word would show here.
    EXPECT_EQ(flint.out, "CROSS-CHECK PASSED: " + count + " block(s), determinants recomputed by FLINT (" + count +
                             ") and LinBox (0)\n");
    const std::vector<std::string> progress = lines_of(flint.err);
    // Counts the progress lines on standard error that end in \": agrees\", whose length is 8. One
    // is expected for each block proved by its full matrix.
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(
                  progress.begin(), progress.end(),
                  [](const std::string& l) { return l.size() > 8 && l.compare(l.size() - 8, 8, ": agrees") == 0; })),
              n);
    if (fvcross::have_linbox()) {
        const fvtest::ProcessResult linbox =
            crosscheck(dir, with({"--engine", "linbox", "--jobs", "3", "--record", "l.jsonl"}, files));
        ASSERT_EQ(linbox.status, 0) << linbox.out << linbox.err;
        EXPECT_EQ(linbox.out, "CROSS-CHECK PASSED: " + count +
                                  " block(s), determinants recomputed by FLINT (0) and LinBox (" + count + ")\n");
        // Both files list the same blocks with the same determinants once record_key has cut the
        // engine and timing fields out.
        EXPECT_EQ(sorted_record(dir, "f.jsonl"), sorted_record(dir, "l.jsonl"));
    }
    const fvtest::ProcessResult one = crosscheck(dir, with({"--jobs", "1", "--record", "a1.jsonl"}, files));
    const fvtest::ProcessResult four = crosscheck(dir, with({"--jobs", "4", "--record", "a4.jsonl"}, files));
    ASSERT_EQ(one.status, 0) << one.err;
    // The summary includes how many blocks each engine took, so the number of jobs must not change
    // that division either.
    EXPECT_EQ(one.out, four.out);
    EXPECT_EQ(sorted_record(dir, "a1.jsonl"), sorted_record(dir, "a4.jsonl"));
    // Ties the automatic choice to FLINT's records, and through the comparison above to LinBox's
    // as well.
    EXPECT_EQ(sorted_record(dir, "a1.jsonl"), sorted_record(dir, "f.jsonl"));

    // The sign matters: some block's determinant is -det_mod_p (unless p is
    // so small a set has none, both signs occur here).
    std::set<int> signs;
    for (const std::string& line : lines_of(read_file(dir / "f.jsonl"))) {
        const long long det = number_in(line, "det_mod_p"), d = number_in(line, "determinant");
        // Records 1 when the determinant equals det_mod_p and 0 when it does not. In the second
        // case it must be the negative, for example 5 - 3 = 2 for a det_mod_p of 3 at p = 5.
        signs.insert(d == det ? 1 : 0);
        if (d != det) {
            EXPECT_EQ(d, (c.prime - det) % c.prime) << line;
        }
    }
    // Both signs have to occur in every parameter set, or a tool that ignored the order of the
    // pivot rows could pass. A set added to the list below must have enough blocks for that.
    EXPECT_EQ(signs.size(), 2u);
}

// Each pair appears at two primes. The last argument names the tests, as in d3_3_p5; GoogleTest
// needs these names to be unique, so a second set with the same degrees and prime would need
// something more in its name.
INSTANTIATE_TEST_SUITE_P(Pairs, CrossCheckSets,
                         ::testing::Values(SetCase{3, 3, 5, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}}},
                                           SetCase{3, 3, 7, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}}},
                                           SetCase{1, 9, 5, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
                                           SetCase{1, 9, 65521, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
                                           SetCase{2, 5, 5, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
                                           SetCase{2, 5, 2147483647, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
                                           SetCase{3, 4, 5, {{1, 1}, {2, 1}, {3, 1}}},
                                           SetCase{3, 4, 65521, {{1, 1}, {2, 1}, {3, 1}}}),
                         [](const ::testing::TestParamInfo<SetCase>& info) {
                             return "d" + std::to_string(info.param.d1) + "_" + std::to_string(info.param.d2) + "_p" +
                                    std::to_string(info.param.prime);
                         });

// --- planted faults ---------------------------------------------------------

// The block (3,3) (m,t)=(4,1) orbit 12 epsilon 1 at p=5, 156 columns, edited
// in its certificate; each fault is named in the verdict.
TEST(CrossCheck, PlantedFaultsFailEachWithItsMessage) {
    ScratchDir dir;
    const std::vector<std::string> files = prove_cases(dir, 3, 3, 5, {{4, 1}});
    const std::vector<std::string> lines = lines_of(read_file(dir / files[0]));
    const std::string& line = lines.at(1);
    const auto [begin, end] = block_span(line, "12", 1);
    const std::string block = line.substr(begin, end - begin);
    const std::vector<std::string> labels = pivot_labels(block);
    ASSERT_EQ(labels.size(), 156u);
    // The highest layer of this case. Turning labels into keys and rows back into labels must use
    // the same value.
    const int k_max = 1;
    const long long p = 5;
    const long long det = std::stoll(field(block, "det_mod_p"));
    const Assembled matrix = assemble(3, 3, 4, 1, 5, "12", 1);
    // Computed before any fault is planted, from the square on the certificate's own rows, so the
    // expected messages below do not come from the tool under test.
    const long long d = square_determinant(matrix, keys_of(labels, k_max));
    // The certificate's value times the sorting sign must be the determinant in key order: with
    // det 3 it is 3 for an even permutation and 5 - 3 = 2 for an odd one.
    ASSERT_EQ(d, (inversion_sign(keys_of(labels, k_max)) > 0 ? det : p - det) % p);
    ASSERT_NE(d, 0);

    // Two pivot rows (the first two) swapped for two other rows of the
    // matrix, the first pair whose square's determinant differs from what
    // the certificate then implies.
    std::vector<std::string> swapped;
    std::string swapped_how;
    {
        const std::vector<std::uint64_t> pivot_keys = keys_of(labels, k_max);
        const std::set<std::uint64_t> pivots(pivot_keys.begin(), pivot_keys.end());
        std::vector<std::uint64_t> others;
        // Collects the rows of the matrix that are not pivots, so the replacements below exist in
        // the matrix and repeat no listed row. Only the determinant can then give the fault away.
        for (std::uint64_t key : matrix.matrix.row_keys)
            if (!pivots.count(key)) others.push_back(key);
        // Tries neighbouring pairs of the other rows and stops at the first that serves. Writing i
        // + 1 < size keeps the bound correct for an empty list, where size - 1 would wrap around.
        for (std::size_t i = 0; i + 1 < others.size() && swapped.empty(); ++i) {
            std::vector<std::string> l = labels;
            l[0] = fv::decode_row(others[i], k_max);
            l[1] = fv::decode_row(others[i + 1], k_max);
            const std::vector<std::uint64_t> keys = keys_of(l, k_max);
            const long long got = square_determinant(matrix, keys);
            // det_mod_p stays as it was, but the new rows sort differently, so the implied value
            // takes the sign of the new list.
            const long long implied = (inversion_sign(keys) > 0 ? det : p - det) % p;
            // With only five residues the new square can match the implied value by chance. Such a
            // certificate would pass, so that pair is no use as a fault.
            if (got == implied) continue;
            swapped = l;
            swapped_how =
                "determinant " + std::to_string(got) + " against the certificate's " + std::to_string(implied);
        }
        ASSERT_FALSE(swapped.empty());
    }
    std::vector<std::string> duplicated = labels;
    // Position 5 now repeats position 2, and the expected message names that label. The list keeps
    // its 156 entries, so the count alone does not reveal it.
    duplicated[5] = labels[2];
    std::vector<std::string> foreign = labels;
    // A well-formed label that has a key, but one that no row of this matrix carries.
    foreign[7] = "(0,0,0,999,999)";
    std::vector<std::string> above = labels;
    // Its second field, 2, is above the k_max of 1, so it has no key at all. The verdict is worded
    // as for a row that the matrix lacks.
    above[7] = "(0,2,0,1,1)";
    std::vector<std::string> short_list(labels.begin(), labels.end() - 1);

    // The text starts at the other block and runs to the end of the line; the search for the hash
    // takes the first match, which is that block's own.
    const std::string other_block = line.substr(block_span(line, "02", -1).first);
    const std::string other_hash = fvtest::string_after(other_block, "\"matrix_hash\":\"", 0);
    const std::string own_hash = fvtest::string_after(block, "\"matrix_hash\":\"", 0);
    // det is not 0, as checked through d above, so this maps 1, 2, 3, 4 to 2, 3, 4, 1 and differs
    // from det every time. With det 3 and d 2, changed is 4 and the implied value is 2 * 4 % 5 =
    // 3, times the inverse 2 of 3, so 6 % 5 = 1.
    const long long changed = det % 4 + 1;  // another value in 1 .. 4
    // The determinant is d; the certificate now implies d * changed / det.
    const long long implied = d * changed % p * power_mod(det, p - 2, p) % p;

    // block is the full edited text of the block object, and how is the end of the verdict, which
    // the tool prints both in its result and in the progress line.
    struct Fault {
        std::string name;
        std::string block;
        std::string how;
    };
    // Apart from the edit, each block stays as proved, so a single check has to catch it. The
    // order of the checks shows too: with columns set to 155 the list still has 156 pivot rows,
    // yet the message expected is the one about columns.
    const std::vector<Fault> faults{
        {"det_mod_p changed", with_field(block, "det_mod_p", std::to_string(changed)),
         "determinant " + std::to_string(d) + " against the certificate's " + std::to_string(implied)},
        {"two pivot rows swapped for other rows", with_pivot_labels(block, swapped), swapped_how},
        {"a pivot row not of the matrix", with_pivot_labels(block, foreign),
         "pivot row (0,0,0,999,999) is not a row of the matrix"},
        {"a pivot row above the top layer", with_pivot_labels(block, above),
         "pivot row (0,2,0,1,1) is not a row of the matrix"},
        {"a pivot row duplicated", with_pivot_labels(block, duplicated), "pivot row " + labels[2] + " listed twice"},
        {"a pivot row missing", with_pivot_labels(block, short_list), "155 pivot rows for 156 columns"},
        {"matrix_hash of another block", with_field(block, "matrix_hash", "\"" + other_hash + "\""),
         "matrix_hash " + own_hash + " of the rebuilt matrix against the certificate's " + other_hash},
        {"rows changed", with_field(block, "rows", "1"),
         "rows " + field(block, "rows") + " of the rebuilt matrix against the certificate's 1"},
        {"columns changed", with_field(block, "columns", "155"),
         "columns 156 of the rebuilt matrix against the certificate's 155"},
    };
    // With equal hashes, exchanging them would plant no fault.
    ASSERT_NE(other_hash, own_hash);
    for (const Fault& f : faults) {
        // Starts from a fresh copy each time, because begin and end are offsets into the unedited
        // line and an edited block may have another length.
        std::string edited = line;
        edited.replace(begin, end - begin, f.block);
        write_file(dir / "bad.jsonl", lines[0] + "\n" + edited + "\n");
        // The whole case: the verdict names the one faulty block.
        const fvtest::ProcessResult r = crosscheck(dir, {"--jobs", "2", "bad.jsonl"});
        EXPECT_EQ(r.status, 1) << f.name << "\n" << r.err;
        // The whole output is compared, so the other blocks of the case must raise no complaint of
        // their own.
        EXPECT_EQ(r.out, "CROSS-CHECK FAILED: (3,3) (m,t)=(4,1) orbit 12 epsilon 1 at p=5: " + f.how + "\n") << f.name;
        // The progress line gives the column count that the certificate claims, so for the changed
        // columns field it says 155 and not 156.
        EXPECT_NE(r.err.find("orbit 12 epsilon 1 at p=5: " + field(f.block, "columns") + " columns, "),
                  std::string::npos)
            << f.name;
        EXPECT_NE(r.err.find(" s: DIFFERS: " + f.how + "\n"), std::string::npos) << f.name << "\n" << r.err;
    }
}

// Block c0, epsilon -1 of (2,6) at (m,t) = (3,3) has rank 92 of 93. Edited to
// claim full rank, with one more row of the matrix as its 93rd pivot row (or
// without it), it must fail: every 93-row square of it is singular.
TEST(CrossCheck, TheDeficientConicBlockClaimingFullRankFails) {
    ScratchDir dir;
    const std::vector<std::string> files = prove_cases(dir, 2, 6, 5, {{3, 3}});
    const std::vector<std::string> lines = lines_of(read_file(dir / files[0]));
    std::string line = lines.at(1);
    const auto [begin, end] = block_span(line, "c0", -1);
    std::string block = line.substr(begin, end - begin);
    // Checks the starting point: the block is recorded as not proved, with 93 columns, and has to
    // be edited before the tool will examine it.
    ASSERT_NE(block.find("\"proved\":false,\"rank_data\":{\"columns\":93,"), std::string::npos) << block;
    ASSERT_EQ(field(block, "rank"), "92");
    const std::vector<std::string> labels = pivot_labels(block);
    ASSERT_EQ(labels.size(), 92u);

    // Not proved, it is skipped and the other blocks pass.
    const fvtest::ProcessResult as_is = crosscheck(dir, {files[0]});
    EXPECT_EQ(as_is.status, 0) << as_is.err;
    EXPECT_NE(as_is.err.find("(2,6) (m,t)=(3,3) orbit c0 epsilon -1 at p=5: skipped, not proved\n"), std::string::npos)
        << as_is.err;

    const Assembled matrix = assemble(2, 6, 3, 3, 5, "c0", -1);
    const std::vector<std::uint64_t> keys = keys_of(labels, 1);
    const std::set<std::uint64_t> pivots(keys.begin(), keys.end());
    // Adds the first row of the matrix that is not a pivot. Any would do: with rank 92 no choice
    // of 93 rows is independent.
    std::vector<std::string> full = labels;
    for (std::uint64_t key : matrix.matrix.row_keys)
        if (!pivots.count(key)) {
            full.push_back(fv::decode_row(key, 1));
            break;
        }
    ASSERT_EQ(full.size(), 93u);
    // Shows by the plain elimination that the completed square is singular, so the determinant 0
    // expected from the engines below is right.
    EXPECT_EQ(square_determinant(matrix, keys_of(full, 1)), 0);

    // 14 is the length of the quoted name, the colon and the word false.
    block.replace(block.find("\"proved\":false"), 14, "\"proved\":true");
    // Rank, nullity and determinant are changed together so that the claim is consistent in itself
    // and only the recomputation can refute it.
    block = with_field(with_field(with_field(block, "rank", "93"), "nullity", "0"), "det_mod_p", "1");
    for (const bool with_row : {true, false}) {
        std::string edited = line;
        edited.replace(begin, end - begin, with_row ? with_pivot_labels(block, full) : block);
        // The block already says true, so this finds the first false left elsewhere in the case
        // line. If there were none, find would return npos and replace would throw, which would
        // fail the test.
        edited.replace(edited.find("\"proved\":false"), 14, "\"proved\":true");
        write_file(dir / "bad.jsonl", lines[0] + "\n" + edited + "\n");
        for (const std::string engine : {"flint", "linbox"}) {
            if (engine == "linbox" && !fvcross::have_linbox()) continue;
            const fvtest::ProcessResult r = crosscheck(dir, {"--engine", engine, "--orbit", "c0", "bad.jsonl"});
            EXPECT_EQ(r.status, 1) << r.err;
            const std::string head = "CROSS-CHECK FAILED: (2,6) (m,t)=(3,3) orbit c0 epsilon -1 at p=5: ";
            if (with_row) {
                EXPECT_EQ(r.out.rfind(head + "determinant 0 against the certificate's ", 0), 0u) << r.out;
                // The claimed det_mod_p of 1 implies 1 or 5 - 1 = 4 according to the sorting sign,
                // and so not 0, which would agree with the singular square.
                EXPECT_EQ(r.out.find("certificate's 0"), std::string::npos) << r.out;
            } else {
                // Without the extra row the count of pivot rows already settles the verdict, and
                // no determinant appears in the message.
                EXPECT_EQ(r.out, head + "92 pivot rows for 93 columns\n");
            }
        }
    }
}

// --- errors -----------------------------------------------------------------

// Which engine takes which square under auto: LinBox's sparse elimination
// the squares of at most 1000 rows, its dense elimination the larger ones,
// one thread each (a single block too, whatever its threads: they go to the
// assembly), and FLINT the large squares at a prime the dense fields cannot
// hold. Every one agrees.
TEST(CrossCheck, AutoSendsLargeSquaresToTheDenseElimination) {
    if (!fvcross::have_linbox()) GTEST_SKIP() << "no LinBox in this build";
    ScratchDir dir;
    const std::vector<std::string> files = prove_cases(dir, 3, 3, 5, {{8, 2}});
    const fvtest::ProcessResult many = crosscheck(dir, {"--jobs", "3", "--record", "many.jsonl", files[0]});
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.out, "CROSS-CHECK PASSED: 12 block(s), determinants recomputed by FLINT (0) and LinBox (12)\n");
    std::map<std::string, int> methods;
    for (const std::string& line : lines_of(read_file(dir / "many.jsonl"))) {
        // The bound of 1000 columns must match the one the tool uses, as the method expected for
        // each record follows from it.
        const bool large = number_in(line, "columns") > 1000;
        EXPECT_NE(line.find(large ? "\"method\":\"dense elimination\"" : "\"method\":\"sparse elimination\""),
                  std::string::npos)
            << line;
        ++methods[large ? "dense" : "sparse"];
    }
    // Requiring six of each keeps the loop above from passing on a case whose squares all lie on
    // one side of the bound.
    EXPECT_EQ(methods, (std::map<std::string, int>{{"dense", 6}, {"sparse", 6}}));

    const std::vector<std::string> one{"--orbit", "12", "--epsilon", "1", "--record", "one.jsonl"};
    // The nested calls give the job count, then the selection and the record file, and the
    // certificate last.
    const fvtest::ProcessResult alone = crosscheck(dir, with(with({"--jobs", "8"}, one), files));
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.out, "CROSS-CHECK PASSED: 1 block(s), determinants recomputed by FLINT (0) and LinBox (1)\n");
    EXPECT_NE(read_file(dir / "one.jsonl").find("\"method\":\"dense elimination\",\"threads\":8,"),
              std::string::npos);

    // This prime is just above 94906265, the largest modulus that the dense fields take. The file
    // name contains the prime, so the certificate at p = 5 is not overwritten.
    const std::vector<std::string> large = prove_cases(dir, 3, 3, 94906297, {{8, 2}});
    const fvtest::ProcessResult above = crosscheck(dir, with(with({"--jobs", "2"}, one), large));
    ASSERT_EQ(above.status, 0) << above.err;
    EXPECT_EQ(above.out, "CROSS-CHECK PASSED: 1 block(s), determinants recomputed by FLINT (1) and LinBox (0)\n");
    // With 1303 columns the block is over the bound of 1000 and would go to the dense elimination
    // at a smaller prime, so FLINT was chosen here because of the prime.
    EXPECT_NE(read_file(dir / "one.jsonl").find("\"columns\":1303,\"engine\":\"FLINT\","), std::string::npos);
}

TEST(CrossCheck, ErrorsAndSkippedBlocks) {
    ScratchDir dir;
    // Passing false leaves out the pivot rows, which is what the first entry of the table needs.
    const std::vector<std::string> plain = prove_cases(dir, 3, 3, 5, {{2, 1}}, false);
    const std::vector<std::string> full = prove_cases(dir, 3, 3, 7, {{6, 2}});
    // A proof in auto mode at m = 3, where the diagonal test settles blocks.
    ASSERT_EQ(
        run_process(OSTREL_BIN,
                    {"--m", "3", "--t", "1", "--full-certificate", "--certificate", "auto.jsonl", "--report", "r.txt"},
                    dir.path())
            .status,
        0);
    // A solver of another edition writes this file. It is a genuine certificate, so it must be
    // turned down for its edition and not for its form.
    ASSERT_EQ(run_process(OSTREL_2_0_BIN, {"--m", "2", "--t", "1", "--certificate", "old.jsonl", "--report", "r.txt"},
                          dir.path())
                  .status,
              0);
    // A readable line of JSON whose kind is not that of a run header, so the refusal comes from
    // the content and not from a missing file.
    write_file(dir / "junk.jsonl", "{\"kind\":\"something\"}\n");

    struct Bad {
        std::vector<std::string> args;
        std::string error;
    };
    // Each entry has one thing wrong and otherwise uses a file that can be read, so the message
    // shows which check refused it. The memory entry sets FLINT so that the size in its message
    // does not depend on the engines in the build.
    const std::vector<Bad> table{
        {{plain[0]},
         "no pivot rows recorded for (3,3) (m,t)=(2,1) orbit 00 epsilon -1 at p=5: rerun the solver with "
         "--full-certificate"},
        {{"--memory", "1", "--engine", "flint", full[0]},
         "the square of (3,3) (m,t)=(6,2) orbit 01 epsilon -1 at p=7 needs 3 MiB, more than the memory budget of 1 MiB"},
        {{"--m", "9", full[0]}, "no block of the certificates matches the selection"},
        {{"--engine", "dense", full[0]}, "engine must be flint, linbox or auto: dense"},
        {{"--jobs", "0", full[0]}, "jobs must be positive"},
        {{"--epsilon", "2", full[0]}, "epsilon must be -1, 0 or 1: 2"},
        {{}, "no certificate file given"},
        {{"missing.jsonl"}, "cannot read certificate file: missing.jsonl"},
        {{"junk.jsonl"}, "not a certificate run header: junk.jsonl"},
        {{"old.jsonl"}, "certificate of another edition: 2.0-general-pairs"},
        {{"--bogus", full[0]}, "unknown option: --bogus"},
    };
    for (const Bad& bad : table) {
        const fvtest::ProcessResult r = crosscheck(dir, bad.args);
        // Status 2 means that no verdict was reached, as opposed to 1 for a failed check. Standard
        // output must then stay empty, so that nobody can take part of it for a result.
        EXPECT_EQ(r.status, 2) << bad.error;
        EXPECT_EQ(r.out, "");
        // Only the start of the message is fixed; further text may follow it.
        EXPECT_EQ(r.err.rfind("ERROR: " + bad.error, 0), 0u) << r.err;
    }

    // Blocks that the diagonal test proved are listed and skipped; the others pass.
    const fvtest::ProcessResult r = crosscheck(dir, {"auto.jsonl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(": skipped, proved by the diagonal test only\n"), std::string::npos) << r.err;
    // Counts only full-matrix proofs, so the blocks settled by the diagonal test are outside the
    // expected number. The check for more than 0 makes sure that the file holds both kinds.
    const std::size_t n = full_proofs(dir, {"auto.jsonl"});
    ASSERT_GT(n, 0u);
    EXPECT_EQ(r.out.rfind("CROSS-CHECK PASSED: " + std::to_string(n) + " block(s), ", 0), 0u) << r.out;
}

}  // namespace

#endif  // OSTREL_CROSSCHECK_BIN
