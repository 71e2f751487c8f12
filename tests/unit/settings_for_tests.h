#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "lib/text_field.h"
#include "updater/base/paths.h"
#include "updater/base/settings.h"

// Tests below the driver set the settings the way start-up leaves them, with
// the settings' writer: the defaults (volume /volume1, language enu), then fill.
namespace test_settings {

inline void Set(const std::function<void(UPDATER_SETTINGS&)>& fill = {}) {
    const std::unique_ptr<SettingsWriter> writer = ClaimSettingsWriter();
    ASSERT_TRUE(writer);
    UPDATER_SETTINGS& settings = writer->settings();
    settings = UPDATER_SETTINGS{};
    writer->flags() = RunFlags{};
    CopyCut(settings.volume, kDefaultVolume);
    CopyCut(settings.language, kDefaultLanguage);
    if (fill) fill(settings);
}

}  // namespace test_settings
