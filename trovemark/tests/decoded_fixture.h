// Decodes a built fixture; a fixture the decoder refuses fails the test.
#pragma once

#include "template_builder.h"
#include "template_model.h"

#include <gtest/gtest.h>

namespace trovemark_test {

inline trovemark::TemplateModel Decode(const TemplateBuilder &builder) {
    trovemark::TemplateModel model;
    EXPECT_EQ(trovemark::DecodeTemplate(builder.Build().data(), model), trovemark::kDecodeOk);
    return model;
}

} // namespace trovemark_test
