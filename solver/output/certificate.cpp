/*
 * Writes the certificate's JSON directly to a stream, one object per line. A case line nests its
 * blocks, and each block holds either one rank object or a list of layers with a rank object each,
 * all written by the same function. Separators are placed by hand, so a new key must bring its own
 * comma. The prime comes from the global MODULUS at the moment of writing, not from the result.
 */
#include "output/certificate.hpp"

#include <iomanip>

#include "arith/field.hpp"
#include "editions/edition.hpp"
#include "matrix/row_key.hpp"

namespace fv {

namespace {

// A fingerprint in lower-case hex; the stream goes back to decimal at once so
// that the integers after it stay decimal.
void write_hash(std::ostream& out, const char* key, std::uint64_t value) {
    // As a string, a 64-bit value survives readers that keep numbers as doubles, which are exact
    // only up to 2^53. There is no zero padding: 255 becomes "ff".
    out << ",\"" << key << "\":\"" << std::hex << value << std::dec << '"';
}

void write_block_json(std::ostream& out, const BlockResult& block, int k_max, bool list_pivot_rows) {
    // The flavour decides the shape of the object: a full proof has a single "rank_data", any
    // other has "layers", one entry per layer with its k. A reader has to look at "proof" before
    // choosing which key to expect.
    const bool full = block.proof == Flavour::full;
    out << "{\"character_orbit\":\"" << block.block.orbit.name() << "\",\"epsilon\":" << block.block.epsilon
        << ",\"proof\":\"" << (full ? "full" : "diagonal-triangular")
        << "\",\"proved\":" << (block.proved ? "true" : "false");
    if (full) {
        out << ",\"rank_data\":";
        write_rank_json(out, block.rank_data, k_max, list_pivot_rows);
    } else {
        out << ",\"layers\":[";
        for (std::size_t i = 0; i < block.layers.size(); ++i) {
            if (i > 0) out << ',';
            out << "{\"k\":" << block.layers[i].k << ",\"rank_data\":";
            write_rank_json(out, block.layers[i].rank_data, k_max, list_pivot_rows);
            out << '}';
        }
        out << ']';
    }
    out << '}';
}

}  // namespace

std::string json_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Each input byte is looked at once, so a backslash added before a quote is not escaped again:
    // a"b becomes a\"b.
    for (char ch : text) {
        if (ch == '"')
            out += "\\\"";
        else if (ch == '\\')
            out += "\\\\";
        else if (ch == '\n')
            out += "\\n";
        else
            out += ch;
    }
    return out;
}

void write_rank_json(std::ostream& out, const RankResult& rank, int k_max, bool list_pivot_rows) {
    // Both counts become signed before the subtraction, so 10 columns of rank 7 give 3, and a rank
    // above the column count would show as a negative number instead of wrapping round.
    out << "{\"columns\":" << rank.columns << ",\"rows\":" << rank.rows << ",\"rank\":" << rank.rank
        << ",\"nullity\":" << (static_cast<std::int64_t>(rank.columns) - static_cast<std::int64_t>(rank.rank))
        << ",\"det_mod_p\":" << rank.det_mod_p;
    write_hash(out, "pivot_hash", rank.pivot_hash);
    write_hash(out, "matrix_hash", rank.matrix_hash);
    write_hash(out, "echelon_hash", rank.echelon_hash);
    // Fixed notation and the precision stay set on the stream afterwards; integers are not
    // affected by either.
    out << ",\"seconds\":" << std::fixed << std::setprecision(6) << rank.seconds;
    if (list_pivot_rows) {
        out << ",\"pivot_rows\":[";
        for (std::size_t i = 0; i < rank.pivot_rows.size(); ++i) {
            if (i > 0) out << ',';
            out << '"' << decode_row(rank.pivot_rows[i], k_max) << '"';
        }
        out << ']';
    }
    out << '}';
}

void write_case_json(std::ostream& out, const CurveConfig& config, const CaseResult& result, bool list_pivot_rows) {
    out << "{\"kind\":\"finite-vanishing-case\",\"m\":" << result.m << ",\"t\":" << result.t << ",\"d1\":" << config.d1
        << ",\"d2\":" << config.d2 << ",\"prime\":" << MODULUS << ",\"proved\":" << (result.proved ? "true" : "false")
        << ",\"blocks\":[";
    for (std::size_t i = 0; i < result.blocks.size(); ++i) {
        if (i > 0) out << ',';
        // k_max is the largest a with 3a <= m, the same bound that keeps the exponent m - b - 3a
        // of a jet template from going negative. Integer division gives it: m = 10 yields 3.
        write_block_json(out, result.blocks[i], result.m / 3, list_pivot_rows);
    }
    out << "]}\n";
}

void write_run_header(std::ostream& out, const RunDescription& run, const CurveConfig& config) {
    const Edition& ed = edition();
    // The "kind" value differs from that of a case line, which lets a reader tell the two apart.
    out << "{\"kind\":\"finite-vanishing-run\",\"version\":\"" << ed.version << "\",\"d1\":" << config.d1
        << ",\"d2\":" << config.d2 << ",\"prime\":" << MODULUS;
    // Edition 2.0 predates the line configurations and writes no model keys.
    if (ed.model_header_keys)
        out << ",\"test_pair\":\"" << json_escape(config.description())
            << "\",\"cyclic_denominator_shift\":" << (config.line ? 1 : 0) << ",\"divisibility\":\""
            << (config.line ? "separate-z-a-b" : "product-remainder-z") << '"';
    out << ",\"mode\":\"" << json_escape(run.mode) << "\",\"profile\":\"" << json_escape(run.profile)
        << "\",\"range\":\"" << json_escape(run.range) << "\"}\n";
}

}  // namespace fv
