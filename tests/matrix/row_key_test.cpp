/*
 * Pins down the 64-bit row key: which bits each field takes, what order of the keys follows from
 * that, and which field values row_key refuses with an exception. decode_row turns a key back into
 * text and has to be given the same k_max, because the layer is stored as its distance from k_max.
 * The layout test stops at once unless the edition uses tagged row keys.
 */
#include "matrix/row_key.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "editions/edition.hpp"

namespace {

TEST(RowKey, PacksFieldsInTheirBits) {
    ASSERT_TRUE(fv::edition().tagged_row_keys);
    const std::uint64_t key = fv::row_key(1, 0, 2, 3, 4, 1);
    // The top byte is k_max - layer = 1 - 0, not the layer itself.
    EXPECT_EQ(key >> 56, 1u);
    EXPECT_EQ((key >> 48) & 0xff, 34u);  // e1 = 2 plus tag 1 in bits 53-55
    EXPECT_EQ((key >> 24) & 0xffffff, 4u);
    EXPECT_EQ(key & 0xffffff, 3u);
    EXPECT_EQ(key, (1ULL << 56) | (34ULL << 48) | (4ULL << 24) | 3ULL);
    EXPECT_EQ(fv::decode_row(key, 1), "(1,0,2,3,4)");
    // Tag defaults to 0; the widest accepted fields still decode.
    EXPECT_EQ(fv::row_key(0, 0, 0, 0, 0), 0u);
    // 1048575 is 2^20 - 1, and layer 0 under k_max 255 fills the top byte.
    EXPECT_EQ(fv::decode_row(fv::row_key(255, 0, 31, 1048575, 1048575, 7), 255), "(7,0,31,1048575,1048575)");
    // Here the top byte is 0, and decoding gives 2 - 0 = 2 as the layer.
    EXPECT_EQ(fv::decode_row(fv::row_key(2, 2, 1, 3, 7, 0), 2), "(0,2,1,3,7)");
}

// Plain integer comparison of keys yields this order. As z sits above u, a key with z = 1, u = 0
// exceeds one with z = 0, u = 5.
TEST(RowKey, OrderIsLayerDescendingThenTagThenE1ThenZThenU) {
    // Each key is the next larger one.
    const std::vector<std::uint64_t> ascending = {
        fv::row_key(2, 2, 31, 9, 9, 3),  // highest layer first, whatever the rest
        fv::row_key(2, 1, 0, 0, 0, 0),  fv::row_key(2, 1, 0, 5, 0, 0), fv::row_key(2, 1, 0, 0, 1, 0),
        fv::row_key(2, 1, 1, 0, 0, 0),  fv::row_key(2, 1, 0, 0, 0, 1), fv::row_key(2, 0, 0, 0, 0, 0),
    };
    for (std::size_t i = 1; i < ascending.size(); ++i) EXPECT_LT(ascending[i - 1], ascending[i]) << i;
}

TEST(RowKey, FieldsOutOfRangeFail) {
    struct Case {
        int k_max, layer, e1, u, z, tag;
    };
    const std::vector<Case> bad = {
        {0, 0, 0, 1048576, 0, 0},  // u fits 24 bits but is above the 20-bit limit
        {0, 0, 0, 0, 1048576, 0}, {256, 0, 0, 0, 0, 0}, {0, 0, 32, 0, 0, 0},
        {0, 0, 0, 0, 0, 8},       {0, 0, 0, 0, 0, -1},  {0, 1, 0, 0, 0, 0},  // layer above k_max
        {0, 0, -1, 0, 0, 0},      {0, 0, 0, -1, 0, 0},
    };
    // Each case breaks one limit and keeps the other fields valid, so a failure points at a single
    // check.
    for (const Case& c : bad) {
        try {
            fv::row_key(c.k_max, c.layer, c.e1, c.u, c.z, c.tag);
            ADD_FAILURE() << c.k_max << " " << c.layer << " " << c.e1 << " " << c.u << " " << c.z << " " << c.tag;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "row exponent out of range");
        }
    }
    // All fields at their upper limits together; the too-large cases above go one past them.
    EXPECT_NO_THROW(fv::row_key(255, 0, 31, 1048575, 1048575, 7));
}

}  // namespace
