// Helpers for tests of the field and polynomial arithmetic.
#pragma once

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "arith/field.hpp"
#include "arith/poly.hpp"

namespace fvtest {

// Sets the process-wide modulus for one test and restores it afterwards.
struct ModulusGuard {
    int saved = fv::MODULUS;
    explicit ModulusGuard(int p) { fv::MODULUS = p; }
    ~ModulusGuard() { fv::MODULUS = saved; }
    ModulusGuard(const ModulusGuard&) = delete;
    ModulusGuard& operator=(const ModulusGuard&) = delete;
};

// (u-exponent, z-exponent, coefficient) triples.
using Terms = std::vector<std::tuple<int, int, int>>;

// The polynomial with these terms, added in order.
inline fv::Poly poly(const Terms& terms) {
    fv::Poly p;
    for (const auto& [i, j, c] : terms) p.add_term(i, j, c);
    return p;
}

}  // namespace fvtest

namespace fvtest {

// The message of the run-time error that f raises, or "no error".
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace fvtest
