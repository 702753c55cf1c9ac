// An outside check of the solver's ranks: every matrix of several small cases
// of every pair, full blocks and diagonal layers, deficient ones included, is
// exported as SMS and ranked by LinBox's sparse elimination; the rank must be
// the one the certificate records, and the exported matrix the certified one.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "arith/field.hpp"
#include "basis/blocks.hpp"
#include "block_matrix.hpp"
#include "driver/options.hpp"
#include "matrix_files.hpp"
#include "model/context.hpp"
#include "model/curve_config.hpp"
#include "support/process.hpp"
#include "tool_files.hpp"

namespace {

using fvtest::read_file;
using fvtest::run_process;
using fvtest::ScratchDir;
using fvtest::write_file;

#ifdef LINBOX_RANK_BIN

// The rank linbox-rank prints for an SMS text.
long long linbox_rank(const ScratchDir& dir, const std::string& sms, int prime) {
    // The file name is fixed, so one directory serves many calls, each overwriting the matrix
    // before it. The tool runs in that directory, which is why it gets the bare name x.sms.
    write_file(dir / "x.sms", sms);
    const auto r = run_process(LINBOX_RANK_BIN, {"--prime", std::to_string(prime), "x.sms"}, dir.path());
    // EXPECT rather than ASSERT, since ASSERT can only return from a void function; after a
    // failure the output is still parsed below.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("rank ", 0), 0u) << r.out;
    // "rank " takes five characters, so "rank 92\n" leaves "92\n", and stoll stops at the newline.
    // Output with nothing after the prefix gives -1, which equals no rank.
    return r.out.size() > 5 ? std::stoll(r.out.substr(5)) : -1;
}

// One case of the sweep: the degree pair, then m and t, as they are handed to the solver's
// options.
struct RankCase {
    int d1, d2, m, t;
    // Deficient matrices in the certificates (full mode, diagonal mode), so
    // that the sweep is known to meet rank-deficient matrices.
    int deficient_full, deficient_diagonal;
};

// Serves as the test's parameter name, where gtest takes only letters, digits and underscores, and
// each name must be unique: {2, 6, 3, 1, ...} becomes d2_6_m3_t1.
std::string case_name(const RankCase& c) {
    std::ostringstream s;
    s << "d" << c.d1 << "_" << c.d2 << "_m" << c.m << "_t" << c.t;
    return s.str();
}
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of RankCase;
// without it a failing case is shown as raw bytes.
void PrintTo(const RankCase& c, std::ostream* out) { *out << case_name(c); }

class LinBoxRank : public ::testing::TestWithParam<RankCase> {};

// Runs the solver for its certificates, assembles each certified matrix again in this process,
// checks its hash, and only then compares LinBox's rank with the recorded one.
TEST_P(LinBoxRank, EveryBlockAndLayerHasTheCertifiedRank) {
    const RankCase& c = GetParam();
    // The same prime has to reach the solver, the in-process field and LinBox, or the ranks would
    // belong to different fields.
    const int prime = 5;
    const fv::CurveConfig config = fv::curve_config(c.d1, c.d2);
    const bool diagonal_test = fv::has_diagonal_test(config);
    const std::vector<std::string> args{
        "--degrees", std::to_string(c.d1), std::to_string(c.d2), "--m", std::to_string(c.m), "--t", std::to_string(c.t),
        "--prime",   std::to_string(prime)};
    ScratchDir dir;
    std::vector<std::string> full_args = args, diagonal_args = args;
    full_args.insert(full_args.end(), {"--mode", "full"});
    diagonal_args.insert(diagonal_args.end(), {"--mode", "diagonal"});
    const std::vector<fvtest::CertifiedBlock> full = fvtest::certify(dir, full_args);
    // A pair without a diagonal test gets an empty list, so its expected diagonal count has to be
    // 0.
    const std::vector<fvtest::CertifiedBlock> diagonal =
        diagonal_test ? fvtest::certify(dir, diagonal_args) : std::vector<fvtest::CertifiedBlock>{};
    // With no certified block the loops below would compare nothing and pass.
    ASSERT_FALSE(full.empty());

    // The modulus is global state, set here before the context is built and its tables are
    // computed.
    fv::MODULUS = prime;
    fv::Context ctx(c.m, c.t, config);
    ctx.precompute(fv::Flavour::full);
    // The loop below asks for the diagonal flavour only when there are diagonal certificates, so
    // these tables are made under the same condition.
    if (diagonal_test) ctx.precompute(fv::Flavour::diagonal);

    // Index 0 counts full blocks, index 1 diagonal layers.
    int deficient[2] = {0, 0};
    for (const auto* certificate : {&full, &diagonal}) {
        for (const fvtest::CertifiedBlock& b : *certificate) {
            const fv::Block block = fvexport::find_block(config, b.orbit, b.epsilon);
            for (const fvtest::CertifiedMatrix& x : b.matrices) {
                const std::string what = b.orbit + " eps " + std::to_string(b.epsilon) + " k " + std::to_string(x.k);
                // A negative k marks a matrix that is a whole block; k = 0 and above picks that
                // one layer's columns.
                const std::optional<int> layer = x.k >= 0 ? std::optional<int>(x.k) : std::nullopt;
                const fvexport::BlockMatrix matrix =
                    fvexport::assemble_block(ctx, fv::block_columns(config, c.m, block, layer),
                                             b.full ? fv::Flavour::full : fv::Flavour::diagonal);
                // The hash covers all columns, from 0 to the end. It is an ASSERT because the rank
                // of a different matrix would say nothing about the certificate.
                ASSERT_EQ(fvexport::hex(fvexport::summarize(matrix, 0, matrix.columns.size()).matrix_hash),
                          x.matrix_hash)
                    << what;
                std::ostringstream sms;
                fvexport::write_sms(sms, matrix);
                EXPECT_EQ(linbox_rank(dir, sms.str(), prime), static_cast<long long>(x.rank)) << what;
                // Deficient means fewer independent columns than columns, as with rank 92 of 93.
                // Matrices are counted, not blocks, so one block can add several layers.
                if (x.rank != x.columns) ++deficient[b.full ? 0 : 1];
            }
        }
    }
    // The counts are exact: a change that makes a deficient matrix regular, or the reverse, fails
    // here even if solver and LinBox agree.
    EXPECT_EQ(deficient[0], c.deficient_full);
    EXPECT_EQ(deficient[1], c.deficient_diagonal);
}

// Each row reads d1, d2, m, t, then the full and diagonal counts: {2, 6, 3, 3, 1, 5} expects one
// deficient full block and five deficient layers.
INSTANTIATE_TEST_SUITE_P(SmallCases, LinBoxRank,
                         ::testing::Values(RankCase{3, 3, 2, 1, 0, 0}, RankCase{3, 3, 3, 1, 0, 6},
                                           RankCase{3, 4, 2, 1, 0, 0}, RankCase{3, 4, 3, 1, 0, 0},
                                           RankCase{2, 5, 3, 1, 1, 5}, RankCase{2, 6, 3, 1, 5, 7},
                                           RankCase{2, 6, 3, 3, 1, 5}, RankCase{1, 8, 3, 1, 1, 8},
                                           RankCase{1, 9, 3, 1, 0, 9}),
                         [](const ::testing::TestParamInfo<RankCase>& info) { return case_name(info.param); });

TEST(LinBoxRank, TheDeficientConicBlock) {
    // Block c0, epsilon -1 of (2,6) at (m, t) = (3, 3): rank 92 of 93 in full mode.
    ScratchDir dir;
    const auto r = run_process(OSTREL_EXPORT_BIN,
                               {"--degrees", "2", "6", "--m", "3", "--t", "3", "--orbit", "c0", "--epsilon", "-1",
                                "--output", "b", "--pivots"},
                               dir.path());
    // Without a successful export there is no b.sms to read below, so the test stops here.
    ASSERT_EQ(r.status, 0) << r.err;
    // The blank after the number is part of the match, so 930 columns would not pass for 93.
    EXPECT_NE(r.out.find("matrix columns=93 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pivots rank=92 nullity=1 "), std::string::npos) << r.out;
    EXPECT_EQ(linbox_rank(dir, read_file(dir / "b.sms"), 5), 92);
}

// Each bad input must end in status 2, an empty standard output and one exact error line, so that
// no caller can read a rank from a refused file.
TEST(LinBoxRank, MalformedInputIsAnError) {
    struct Bad {
        std::string prime;
        std::string sms;
        std::string message;
    };
    // A well-formed file, so that the rows using it are refused for their prime alone.
    const std::string one_entry = "2 2 M\n1 1 1\n0 0 0\n";
    const std::vector<Bad> table{
        {"5", "2 2 M\n1 1 1\n", "malformed SMS file: expected a row index"},
        {"5", "2 2 M\n3 1 1\n0 0 0\n", "malformed SMS file: entry out of range at row 3"},
        {"5", "2 2 Q\n0 0 0\n", "malformed SMS file: header must end in M"},
        {"5", "2 2 M\n1 2 1\n2 1 1\n1 2 3\n0 0 0\n", "malformed SMS file: entry repeated at row 1 column 2"},
        // A header is not trusted with memory: sizes beyond the bound are refused.
        {"5", "200000000 3 M\n1 1 1\n0 0 0\n",
         "SMS size 200000000 x 3 exceeds the bound of 100000000 rows and columns"},
        {"5", "3 100000001 M\n1 1 1\n0 0 0\n",
         "SMS size 3 x 100000001 exceeds the bound of 100000000 rows and columns"},
        // The modulus must be a prime, written as a whole decimal number.
        {"5x", one_entry, "--prime needs a prime below 67108864: 5x"},
        {"4", one_entry, "--prime needs a prime below 67108864: 4"},
        {"6", one_entry, "--prime needs a prime below 67108864: 6"},
        {"1", one_entry, "--prime needs a prime below 67108864: 1"},
        {"-5", one_entry, "--prime needs a prime below 67108864: -5"},
        {"", one_entry, "--prime needs a prime below 67108864: "},
        {"67108879", one_entry, "--prime needs a prime below 67108864: 67108879"},
        {"99999999999999999999", one_entry, "--prime needs a prime below 67108864: 99999999999999999999"},
    };
    for (const Bad& bad : table) {
        ScratchDir dir;
        write_file(dir / "x.sms", bad.sms);
        const auto r = run_process(LINBOX_RANK_BIN, {"--prime", bad.prime, "x.sms"}, dir.path());
        EXPECT_EQ(r.status, 2) << bad.message;
        EXPECT_EQ(r.out, "") << bad.message;
        EXPECT_EQ(r.err, "ERROR: " + bad.message + "\n");
    }
    {
        // The file is valid here and only --prime is missing, which brings up the usage line.
        ScratchDir dir;
        write_file(dir / "x.sms", one_entry);
        const auto r = run_process(LINBOX_RANK_BIN, {"x.sms"}, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "ERROR: usage: linbox-rank --prime P FILE.sms\n");
    }
    // A small matrix whose rank is plain: rows (1 2), (2 4) mod 5 and a zero row.
    ScratchDir dir;
    EXPECT_EQ(linbox_rank(dir, "3 2 M\n1 1 1\n1 2 2\n2 1 2\n2 2 4\n0 0 0\n", 5), 1);
    // The second row is twice the first over any field, so the rank stays 1 when the prime
    // changes.
    EXPECT_EQ(linbox_rank(dir, "3 2 M\n1 1 1\n1 2 2\n2 1 2\n2 2 4\n0 0 0\n", 7), 1);
    // With 3 in place of 4 the determinant is 1*3 - 2*2 = -1, nonzero mod 5, so the rank is full.
    EXPECT_EQ(linbox_rank(dir, "2 2 M\n1 1 1\n1 2 2\n2 1 2\n2 2 3\n0 0 0\n", 5), 2);
    EXPECT_EQ(linbox_rank(dir, "0 0 M\n0 0 0\n", 5), 0);
    // A header up to the bound with few entries costs only what the entries take.
    EXPECT_EQ(linbox_rank(dir, "100000000 100000000 M\n1 1 1\n99999999 100000000 3\n100000000 1 2\n0 0 0\n", 5), 2);
    // The primes 2 and 3 are fields too, and the largest prime below 2^26.
    EXPECT_EQ(linbox_rank(dir, "2 2 M\n1 1 1\n1 2 1\n2 1 1\n2 2 3\n0 0 0\n", 2), 1);
    // The determinant is 1*3 - 1*1 = 2: zero mod 2, hence rank 1 above, but nonzero mod 3, hence
    // rank 2.
    EXPECT_EQ(linbox_rank(dir, "2 2 M\n1 1 1\n1 2 1\n2 1 1\n2 2 3\n0 0 0\n", 3), 2);
    // 67108858 is -1 modulo 67108859, so the rows are (-1 1) and (1 -1), each the negative of the
    // other. Products of such entries need about 52 bits, which 32-bit arithmetic would not hold.
    EXPECT_EQ(linbox_rank(dir, "2 2 M\n1 1 67108858\n1 2 1\n2 1 1\n2 2 67108858\n0 0 0\n", 67108859), 1);
}

#else

// Keeps the suite visible as skipped where the tool is not available, instead of letting it vanish
// from the results.
TEST(LinBoxRank, NotBuilt) { GTEST_SKIP() << "linbox-rank is built only where LinBox is installed"; }

#endif

}  // namespace
