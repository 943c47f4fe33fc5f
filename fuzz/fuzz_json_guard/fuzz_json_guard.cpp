// Input: the bytes of one client message. Wherever Qt's parser takes the
// text, the guard's strict form must be strict JSON: a construct that only
// Qt takes would stop the guard short and let a repeat behind it reach Qt,
// which the leak check then reports, as it does any text the guard passes.
// Nor may Qt keep fewer members than the strict form has: that would be two
// keys Qt takes for one and the guard for two.
#include "json_repeats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

namespace {

// The members of every object in the value, nested ones too.
std::size_t members(const QJsonValue &value) {
    std::size_t count = 0;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        count += std::size_t(object.size());
        for (const QJsonValue &member : object) {
            count += members(member);
        }
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray()) {
            count += members(element);
        }
    }
    return count;
}

std::size_t members(const nlohmann::json &value) {
    std::size_t count = value.is_object() ? value.size() : 0;
    if (value.is_structured()) {
        for (const nlohmann::json &element : value) {
            count += members(element);
        }
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(size));
    if (replacesFilledContainer(text)) {
        return 0;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        return 0;
    }
    const nlohmann::json strict = nlohmann::json::parse(strictJsonForm(text), nullptr, false);
    if (strict.is_discarded()) {
        std::abort();
    }
    const QJsonValue top =
        document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    if (members(top) < members(strict)) {
        std::abort();
    }
    return 0;
}
