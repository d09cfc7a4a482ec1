// The ranking networks of the order statistics of the AHD median pass, for any vector type or plain integers:
// `exchange` puts the (lanewise) minimum of its two operands into the first and the maximum into the second.
// Included inside a vector region, so that each file compiles them for its own level, and by the plain code.
#pragma once

namespace lvx::demosaic {

// Ranks 2, 3 and 4 of seven values: a sorting network of sixteen exchanges without the one that only orders
// ranks 5 and 6. Written out, so that the seven values stay in registers.
template <typename V, typename X> inline void Select7(V* v, X exchange) {
    exchange(v[0], v[6]);
    exchange(v[2], v[3]);
    exchange(v[4], v[5]);
    exchange(v[0], v[2]);
    exchange(v[1], v[4]);
    exchange(v[3], v[6]);
    exchange(v[0], v[1]);
    exchange(v[2], v[5]);
    exchange(v[3], v[4]);
    exchange(v[1], v[2]);
    exchange(v[4], v[6]);
    exchange(v[2], v[3]);
    exchange(v[4], v[5]);
    exchange(v[1], v[2]);
    exchange(v[3], v[4]);
}
template <typename V, typename X> inline void Sort3(V* v, X exchange) {
    exchange(v[0], v[1]);
    exchange(v[1], v[2]);
    exchange(v[0], v[1]);
}

} // namespace lvx::demosaic
