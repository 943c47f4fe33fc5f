// Input: one level byte, then template A and template B as two halves, as
// for fuzz_usermatch. Both are prepared; the prepared comparison in both
// orders and a search of the gallery {B, A} must give UserMatch's scores.
// Under ASan everything past the TROVEMARK_TEMPLATE_BYTES the header
// promises is poisoned, for TrovemarkPrepare as for UserMatch.
#include "../poisoned_template.h"
#include "trovemark.h"

#include <cstdint>

using fuzz::Require;
using fuzz::Template;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const int level = (data[0] & 0x0F) | ((data[0] & 0xF0) << 4);
    const std::size_t half = (size - 1) / 2;
    const Template a(data + 1, half);
    const Template b(data + 1 + half, size - 1 - half);

    static TrovemarkPrepared gallery[2];
    TrovemarkPrepared &pb = gallery[0];
    TrovemarkPrepared &pa = gallery[1];
    int plainAB = -1;
    int plainBA = -1;
    const int resultAB = UserMatch(a.bytes, b.bytes, level, &plainAB);
    const int resultBA = UserMatch(b.bytes, a.bytes, level, &plainBA);
    const int usableA = TrovemarkPrepare(a.bytes, &pa);
    const int usableB = TrovemarkPrepare(b.bytes, &pb);
    Require(TrovemarkCheckPrepared(&pa) == 1 && TrovemarkCheckPrepared(&pb) == 1);

    int preparedAB = -1;
    int preparedBA = -1;
    Require(TrovemarkMatchPrepared(&pa, &pb, level, &preparedAB) == resultAB);
    Require(TrovemarkMatchPrepared(&pb, &pa, level, &preparedBA) == resultBA);
    Require(preparedAB == plainAB && preparedBA == plainBA);

    // The raw scores, whatever the level: the search's answer from them.
    int scoreAB = 0;
    int scoreAA = 0;
    UserMatch(a.bytes, b.bytes, 1, &scoreAB);
    UserMatch(a.bytes, a.bytes, 1, &scoreAA);
    Require(usableA == 1 || (scoreAB == 0 && scoreAA == 0));
    Require(usableB == 1 || scoreAB == 0);
    const int searchLevel = level & 0x07;
    if (searchLevel > 5) {
        return 0;
    }
    const int threshold = 10 * searchLevel;
    TrovemarkCandidate found[2];
    const unsigned int top = searchLevel == 0 ? 2 : 0;
    const int n = TrovemarkIdentify(&pa, gallery, 2, 40, searchLevel, top, found, 2);
    const int expected = (scoreAB > threshold) + (scoreAA > threshold);
    Require(n == expected);
    if (n == 2) {
        // Ranked by score, the lower index (B, at 40) first on a tie.
        const bool bFirst = scoreAB >= scoreAA;
        Require(found[0].index == (bFirst ? 40u : 41u) && found[1].index == (bFirst ? 41u : 40u));
        Require(found[0].score == (bFirst ? scoreAB : scoreAA) &&
                found[1].score == (bFirst ? scoreAA : scoreAB));
    } else if (n == 1) {
        const bool b = scoreAB > threshold;
        Require(found[0].index == (b ? 40u : 41u) && found[0].score == (b ? scoreAB : scoreAA));
    }
    return 0;
}
