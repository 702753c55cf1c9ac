/*
 * Pins the exact text of the JSON certificate: string escaping, the object for one rank result,
 * the line for one case and the header line of a run. The tests build results by hand, write them
 * to a string stream and compare the text, so a change in field order, number format or spacing
 * fails here. The prime is not among the writers' arguments; a ModulusGuard set up before the
 * curve configuration and the write supplies it. In the shared sample blocks, proved means that
 * the rank, or the rank of each layer, equals the number of columns.
 */
#include "output/certificate.hpp"

#include <gtest/gtest.h>

#include "support/arith.hpp"

#include <sstream>

#include "driver/options.hpp"
#include "driver/profiles.hpp"
#include "matrix/row_key.hpp"
#include "model/curve_config.hpp"
#include "output/sample_blocks.hpp"

namespace {

// The run description ostrel writes for these options.
fv::RunDescription described(const fv::Options& options, const fv::CurveConfig& config) {
    // The order of the values is mode, profile, range. The range text depends on the pair as well
    // as the profile, so config has to be built from the same degrees as options.
    return {fv::mode_name(options.mode), options.profile, fv::finite_range_description(config, options.profile)};
}

// k_max must match the first argument of the row_key calls that made r.pivot_rows, because the
// writer unpacks the keys with it.
std::string rank_json(const fv::RankResult& r, int k_max, bool full_certificate) {
    std::ostringstream out;
    fv::write_rank_json(out, r, k_max, full_certificate);
    return out.str();
}

TEST(Certificate, JsonEscape) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"two\nlines\n", "two\\nlines\\n"},
        {"tab\tand\rcr/\x01\xc3\xa9", "tab\tand\rcr/\x01\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(fv::json_escape(c.in), c.out) << c.in;
}

// Counts and the determinant are decimal numbers, while the hashes are quoted hex strings, which
// keeps all 64 bits in JSON readers that hold numbers as doubles. The nullity is columns minus
// rank, here 118 - 116 = 2.
TEST(Certificate, RankObjectFormats) {
    // 2748 is hex abc; the seed and the all-ones value show lower case without leading zeros.
    fv::RankResult r = fvtest::rank(120, 118, 116, 0, 2, 2748, 0x14650fb0739d0383ULL, 0xfULL);
    EXPECT_EQ(rank_json(r, 2, false),
              "{\"columns\":118,\"rows\":120,\"rank\":116,\"nullity\":2,\"det_mod_p\":0,\"pivot_hash\":\"abc\","
              "\"matrix_hash\":\"14650fb0739d0383\",\"echelon_hash\":\"f\",\"seconds\":2.000000}");

    // A default result has determinant 1 and the same starting value in its matrix and echelon
    // hashes, as the expected text spells out. With the pivot hash set to 0, the output must still
    // have one digit.
    fv::RankResult zero;
    zero.pivot_hash = 0;
    // Rounded to six decimals, not cut off: the output is 0.012346, not 0.012345.
    zero.seconds = 0.0123456;
    // The full certificate writes pivot_rows even for an empty list, so a reader can tell an empty
    // list from one that was left out.
    EXPECT_EQ(rank_json(zero, 0, true),
              "{\"columns\":0,\"rows\":0,\"rank\":0,\"nullity\":0,\"det_mod_p\":1,\"pivot_hash\":\"0\","
              "\"matrix_hash\":\"14650fb0739d0383\",\"echelon_hash\":\"14650fb0739d0383\",\"seconds\":0.012346,"
              "\"pivot_rows\":[]}");
}

TEST(Certificate, PivotRowsOnlyWithFullCertificate) {
    fv::RankResult r = fvtest::rank(3, 2, 2, 1, 0);
    // Both keys are packed with k_max 2, the value handed to the writer below. A printed row
    // starts with its tag, 0 when none is given and 2 for TAG_LOW_U, followed by the other four
    // arguments in order.
    r.pivot_rows = {fv::row_key(2, 2, 0, 0, 0), fv::row_key(2, 1, 3, 4, 5, fv::TAG_LOW_U)};
    EXPECT_EQ(rank_json(r, 2, false).find("pivot_rows"), std::string::npos);
    EXPECT_EQ(rank_json(r, 2, true),
              "{\"columns\":2,\"rows\":3,\"rank\":2,\"nullity\":0,\"det_mod_p\":1,\"pivot_hash\":\"1\","
              "\"matrix_hash\":\"2\",\"echelon_hash\":\"3\",\"seconds\":0.000000,"
              "\"pivot_rows\":[\"(0,2,0,0,0)\",\"(2,1,3,4,5)\"]}");
}

// One deficient layer fails the whole line: layer k=1 has rank 14 for 15 columns, so its block is
// not proved and neither is the case, although the full block reaches 118 of 118. A full block
// carries rank_data directly; a diagonal one has a layers array, in the order the result holds
// them.
TEST(Certificate, CaseLineWithFullAndDiagonalBlocks) {
    std::ostringstream out;
    const fvtest::ModulusGuard prime5(5);
    fv::write_case_json(out, fv::curve_config(3, 3),
                        fv::case_result(7, 2, {fvtest::proved_full(), fvtest::deficient_diagonal()}), false);
    // The decimal integers after the hex fingerprints of the first block stay decimal.
    EXPECT_EQ(out.str(),
              "{\"kind\":\"finite-vanishing-case\",\"m\":7,\"t\":2,\"d1\":3,\"d2\":3,\"prime\":5,\"proved\":false,"
              "\"blocks\":["
              "{\"character_orbit\":\"00\",\"epsilon\":-1,\"proof\":\"full\",\"proved\":true,\"rank_data\":"
              "{\"columns\":118,\"rows\":120,\"rank\":118,\"nullity\":0,\"det_mod_p\":3,\"pivot_hash\":\"abc\","
              "\"matrix_hash\":\"0\",\"echelon_hash\":\"ffffffffffffffff\",\"seconds\":0.123000}},"
              "{\"character_orbit\":\"01\",\"epsilon\":1,\"proof\":\"diagonal-triangular\",\"proved\":false,"
              "\"layers\":["
              "{\"k\":2,\"rank_data\":{\"columns\":8,\"rows\":10,\"rank\":8,\"nullity\":0,\"det_mod_p\":4,"
              "\"pivot_hash\":\"1\",\"matrix_hash\":\"2\",\"echelon_hash\":\"3\",\"seconds\":0.001000}},"
              "{\"k\":1,\"rank_data\":{\"columns\":15,\"rows\":20,\"rank\":14,\"nullity\":1,\"det_mod_p\":0,"
              "\"pivot_hash\":\"1\",\"matrix_hash\":\"2\",\"echelon_hash\":\"3\",\"seconds\":0.250000}},"
              "{\"k\":0,\"rank_data\":{\"columns\":22,\"rows\":30,\"rank\":22,\"nullity\":0,\"det_mod_p\":2,"
              "\"pivot_hash\":\"1\",\"matrix_hash\":\"2\",\"echelon_hash\":\"3\",\"seconds\":1234.500000}}"
              "]}]}\n");
}

TEST(Certificate, UnsplitAndCharacterBlocksWithPivotRows) {
    std::ostringstream out;
    const fvtest::ModulusGuard prime7(7);
    // The degrees go in as (4,3) but are written smaller first, as d1 3 and d2 4.
    fv::write_case_json(out, fv::curve_config(4, 3), fv::case_result(3, 1, {fvtest::unsplit_block()}), true);
    EXPECT_EQ(out.str(),
              "{\"kind\":\"finite-vanishing-case\",\"m\":3,\"t\":1,\"d1\":3,\"d2\":4,\"prime\":7,\"proved\":true,"
              "\"blocks\":[{\"character_orbit\":\"all\",\"epsilon\":0,\"proof\":\"full\",\"proved\":true,"
              "\"rank_data\":{\"columns\":1365,\"rows\":1400,\"rank\":1365,\"nullity\":0,\"det_mod_p\":1,"
              "\"pivot_hash\":\"1\",\"matrix_hash\":\"2\",\"echelon_hash\":\"3\",\"seconds\":2.000000,"
              "\"pivot_rows\":[]}}]}\n");

    // The layer's pivot rows decode with k_max = m / 3.
    fv::BlockResult c0 = fvtest::character_block();
    // For m = 5 the bound is 5 / 3 = 1 in integer division, so the key is packed with 1 to read
    // back as (3,0,2,6,9). The leading 3 is the tag.
    c0.layers[0].rank_data.pivot_rows = {fv::row_key(1, 0, 2, 6, 9, fv::TAG_B_REMAINDER)};
    std::ostringstream line;
    // prime7 is still in scope, but this newer guard decides the prime of the second line.
    const fvtest::ModulusGuard prime5(5);
    fv::write_case_json(line, fv::curve_config(1, 8), fv::case_result(5, 1, {c0}), true);
    EXPECT_EQ(line.str(),
              "{\"kind\":\"finite-vanishing-case\",\"m\":5,\"t\":1,\"d1\":1,\"d2\":8,\"prime\":5,\"proved\":true,"
              "\"blocks\":[{\"character_orbit\":\"c0\",\"epsilon\":0,\"proof\":\"diagonal-triangular\","
              "\"proved\":true,\"layers\":[{\"k\":0,\"rank_data\":{\"columns\":7,\"rows\":7,\"rank\":7,"
              "\"nullity\":0,\"det_mod_p\":6,\"pivot_hash\":\"1\",\"matrix_hash\":\"2\",\"echelon_hash\":\"3\","
              "\"seconds\":0.500000,\"pivot_rows\":[\"(3,0,2,6,9)\"]}}]}]}\n");
}

// A case is unproved only if some block is, so one without blocks counts as proved. It still gets
// its blocks array, empty, and its closing newline.
TEST(Certificate, EmptyCaseIsProved) {
    std::ostringstream out;
    const fvtest::ModulusGuard prime5(5);
    fv::write_case_json(out, fv::curve_config(3, 3), fv::case_result(1, 1, {}), false);
    EXPECT_EQ(out.str(),
              "{\"kind\":\"finite-vanishing-case\",\"m\":1,\"t\":1,\"d1\":3,\"d2\":3,\"prime\":5,\"proved\":true,"
              "\"blocks\":[]}\n");
}

TEST(Certificate, RunHeaderLines) {
    const fv::Options defaults;
    std::ostringstream out;
    // No guard is set at this point, so the expected line holds only while the modulus in force is
    // 5.
    fv::write_run_header(out, described(defaults, fv::curve_config(defaults.d1, defaults.d2)),
                         fv::curve_config(defaults.d1, defaults.d2));
    EXPECT_EQ(out.str(),
              "{\"kind\":\"finite-vanishing-run\",\"version\":\"2.3-degree-one-lines\",\"d1\":3,\"d2\":3,"
              "\"prime\":5,\"test_pair\":\"A=1X^3+2Y^3+1Z^3, B=2X^3+1Y^3+1Z^3\",\"cyclic_denominator_shift\":0,"
              "\"divisibility\":\"product-remainder-z\",\"mode\":\"auto\",\"profile\":\"baseline\","
              "\"range\":\"minimal twists t=ceil(m/4), 1<=m<=12\"}\n");

    // A line pair reports the shifted characters and the separate divisibility rows.
    fv::Options line = defaults;
    line.d1 = 9;
    line.d2 = 1;
    line.prime = 11;
    // line.prime alone does not reach the writer, since the description holds just mode, profile
    // and range. The guard brings in the 11.
    const fvtest::ModulusGuard prime(line.prime);
    line.mode = fv::Mode::full;
    const fv::CurveConfig config = fv::curve_config(line.d1, line.d2);
    std::ostringstream lout;
    fv::write_run_header(lout, described(line, config), config);
    // The expected range comes from finite_range_description itself, so this part checks that the
    // text is escaped and put last. Its wording is pinned by the default run above.
    EXPECT_EQ(lout.str(),
              "{\"kind\":\"finite-vanishing-run\",\"version\":\"2.3-degree-one-lines\",\"d1\":1,\"d2\":9,"
              "\"prime\":11,\"test_pair\":\"A=Y, B=X^9+Y^9+Z^9+X^3Y^3Z^3\",\"cyclic_denominator_shift\":1,"
              "\"divisibility\":\"separate-z-a-b\",\"mode\":\"full\",\"profile\":\"baseline\",\"range\":\"" +
                  fv::json_escape(fv::finite_range_description(config, "baseline")) + "\"}\n");
}

}  // namespace
