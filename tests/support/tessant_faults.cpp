// Linked into tessant_fault, a test-only build of tessant, in place of
// identities/judged_values.cpp. The variable FV_FAULT names the one check
// whose computed value is perturbed ("E0", "E1", "E2", "HE", "HF", "EF"), or
// a failure raised outside the checks ("overflow", "zero-den", "foreign").
// Without it the program behaves like tessant.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "identities/identities.hpp"

namespace {

std::string fault() {
    const char* text = std::getenv("FV_FAULT");
    return text != nullptr ? text : "";
}

}  // namespace

namespace tessant {

TangencyValues judged_tangency_values(int d) {
    TangencyValues t = tangency_values(d);
    const std::string f = fault();
    const Rat one(1, 1);
    if (f == "E0") t.residual = t.residual + one;
    if (f == "E1") t.residual_gradient[1] = t.residual_gradient[1] + one;
    if (f == "E2") t.residual_hessian[0][1] = t.residual_hessian[0][1] + one;
    if (f == "overflow") (void)(Rat(INT64_MAX, 1) * Rat(2, 1));
    if (f == "zero-den") (void)Rat(7, 0);
    if (f == "foreign") throw 42;
    return t;
}

CurvatureValues judged_curvature_values(int s) {
    CurvatureValues v = curvature_values(s);
    const std::string f = fault();
    const Rat one(1, 1);
    if (f == "HE") v.he.add(0, 3, one);
    if (f == "HF") v.hf.add(3, 0, one);
    if (f == "EF") v.ef.add(1, 2, one);
    return v;
}

}  // namespace tessant
