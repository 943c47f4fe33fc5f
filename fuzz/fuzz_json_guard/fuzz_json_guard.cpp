// Input: the bytes of one client message. Wherever Qt's parser takes the
// text, the guard's strict form must be strict JSON: a construct that only
// Qt takes would stop the guard short and let a repeat behind it reach Qt,
// which the leak check then reports, as it does any text the guard passes.
#include "json_repeats.h"

#include <QJsonDocument>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(size));
    if (replacesFilledContainer(text)) {
        return 0;
    }
    QJsonParseError error;
    QJsonDocument::fromJson(text, &error);
    if (error.error == QJsonParseError::NoError && !nlohmann::json::accept(strictJsonForm(text))) {
        std::abort();
    }
    return 0;
}
