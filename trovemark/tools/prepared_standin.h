// Stand-in for the library's prepared-record interface until it lands: a
// record is the raw template, a comparison is UserMatch. Deleted on merge.
#ifndef TROVEMARK_TOOLS_PREPARED_STANDIN_H
#define TROVEMARK_TOOLS_PREPARED_STANDIN_H

#include "trovemark.h"

#include <cstring>

#define TROVEMARK_PREPARED_BYTES 176

typedef struct TrovemarkPrepared {
    unsigned long long words[TROVEMARK_PREPARED_BYTES / 8];
} TrovemarkPrepared;

typedef struct TrovemarkCandidate {
    unsigned int index;
    int score;
} TrovemarkCandidate;

namespace standin {
constexpr unsigned long long kMark = 0x5354414e44494e31ULL;
inline unsigned long long CheckOf(const TrovemarkPrepared *r) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(r->words);
    unsigned long long h = 1469598103934665603ULL;
    for (int i = 0; i < TROVEMARK_TEMPLATE_BYTES; ++i) {
        h = (h ^ b[i]) * 1099511628211ULL;
    }
    return h;
}
} // namespace standin

inline int TrovemarkPrepare(const unsigned char *t, TrovemarkPrepared *r) {
    if (r == nullptr) {
        return 0;
    }
    std::memset(r, 0, sizeof *r);
    if (t != nullptr) {
        std::memcpy(r->words, t, TROVEMARK_TEMPLATE_BYTES);
    }
    r->words[20] = standin::kMark;
    r->words[21] = standin::CheckOf(r);
    return t != nullptr && t[0] == 3 && t[3] >= 1 && t[3] <= 50;
}

inline int TrovemarkCheckPrepared(const TrovemarkPrepared *r) {
    return r != nullptr && r->words[20] == standin::kMark && r->words[21] == standin::CheckOf(r);
}

inline int TrovemarkMatchPrepared(const TrovemarkPrepared *p, const TrovemarkPrepared *c, int level,
                                  int *score) {
    return UserMatch(reinterpret_cast<const unsigned char *>(p->words),
                     reinterpret_cast<const unsigned char *>(c->words), level, score);
}

inline int TrovemarkIdentify(const TrovemarkPrepared *probe, const TrovemarkPrepared *gallery,
                             unsigned int count, unsigned int base, int level, unsigned int top,
                             TrovemarkCandidate *results, unsigned int capacity) {
    if (probe == nullptr || (gallery == nullptr && count > 0) || level < 0 || level > 5 ||
        (level == 0 && top == 0) || (results == nullptr && capacity > 0)) {
        return -1;
    }
    const unsigned int keep = top > 0 && top < capacity ? top : capacity;
    unsigned int kept = 0;
    int qualifying = 0;
    for (unsigned int i = 0; i < count; ++i) {
        int score = 0;
        TrovemarkMatchPrepared(probe, gallery + i, level == 0 ? 1 : level, &score);
        if (level > 0 && score <= 10 * level) {
            continue;
        }
        ++qualifying;
        unsigned int at = kept;
        while (at > 0 && results[at - 1].score < score) {
            --at;
        }
        if (at >= keep) {
            continue;
        }
        const unsigned int last = kept < keep ? kept : keep - 1;
        for (unsigned int j = last; j > at; --j) {
            results[j] = results[j - 1];
        }
        results[at] = {base + i, score};
        if (kept < keep) {
            ++kept;
        }
    }
    (void)qualifying;
    return static_cast<int>(kept);
}

#endif
