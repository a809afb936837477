/*
** observerlist: the {function, context} pairs that the application's modules notify.
**
** Each function is called as function(owner, context, code), in registration order; the
** first failure ends the walk. C++ only; not part of any interface.
*/
#pragma once
#include <algorithm>
#include <new>
#include <vector>

#include "error.h"

template <typename Function> class ObserverList {
public:
    /* RC_OUT_OF_MEMORY (not traced) when the pair cannot be stored. */
    RC add(Function function, void *context)
    {
        try {
            m_pairs.push_back({function, context});
        } catch (const std::bad_alloc &) {
            return RC_OUT_OF_MEMORY;
        }
        return 0;
    }
    /* Removes the first equal pair; an absent pair is no error. */
    void remove(Function function, void *context)
    {
        auto found = std::find_if(m_pairs.begin(), m_pairs.end(), [&](const Pair &p) {
            return p.function == function && p.context == context;
        });
        if (found != m_pairs.end())
            m_pairs.erase(found);
    }
    /* The code of the first failing function, else 0. */
    template <typename Owner, typename Code> RC notify(Owner *owner, Code code) const
    {
        for (size_t i = 0; i < m_pairs.size(); ++i) {
            const Pair p = m_pairs[i];
            if (RC rc = p.function(owner, p.context, code))
                return rc;
        }
        return 0;
    }

private:
    struct Pair {
        Function function;
        void *context;
    };
    std::vector<Pair> m_pairs;
};
