#pragma once

namespace zub {

// A map type M with a chainable add(key, value).
template <class M>
class SuperMap : public M {
public:
    using M::M;

    // Inserts the pair, converting both to the map's types; for a multimap
    // a repeated key adds a further value after the earlier ones.
    template <class K, class V>
    SuperMap& add(const K& key, const V& value) {
        this->insert(typename M::value_type(typename M::key_type(key), typename M::mapped_type(value)));
        return *this;
    }
};

}  // namespace zub
