/*
 * Forwards each judged query, argument unchanged, to tangency_values or curvature_values.
 */
#include "identities.hpp"

namespace tessant {

TangencyValues judged_tangency_values(int d) { return tangency_values(d); }

CurvatureValues judged_curvature_values(int s) { return curvature_values(s); }

}  // namespace tessant
