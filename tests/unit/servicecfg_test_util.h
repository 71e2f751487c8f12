#pragma once

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <filesystem>
#include <string>

#include "lib/storage/json_ref.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/storage_test_util.h"
#include "tests/unit/test_files.h"

// The service configuration folders of the appliance, filled by a test.
namespace servicetest {

inline constexpr char kBaseDir[] = "/usr/velk/etc/velkservice.d";
inline constexpr char kErrorDir[] = "/usr/velk/etc/velkservice.d/error";
inline constexpr char kOverrideDir[] = "/usr/velk/etc/velkservice.override";
inline constexpr char kRuntimeDir[] = "/run/velkservice/service";

// The smallest base configuration that passes validation.
inline constexpr char kMinimalBase[] = R"({"auto_start":"yes","init_job_map":{"upstart":["job"]}})";

inline std::string BasePath(const std::string& name) {
    return std::string(kBaseDir) + "/" + name + ".cfg";
}
inline std::string OverridePath(const std::string& name) {
    return std::string(kOverrideDir) + "/" + name + ".cfg";
}
inline std::string RuntimePath(const std::string& name) {
    return std::string(kRuntimeDir) + "/" + name + ".cfg";
}

// Empties every service folder; the base folder is left in place, empty.
inline void ResetFolders() {
    storagetest::FreshFolder(kBaseDir);
    std::filesystem::remove_all(kOverrideDir);
    std::filesystem::remove_all("/run/velkservice");
}

inline void WriteAt(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testfiles::Write(path, text);
}

inline JsonRef Parse(const std::string& text) {
    return JsonRef(json_tokener_parse(text.c_str()));
}

// Whether value is the JSON written as text.
inline bool IsJson(json_object* value, const std::string& text) {
    JsonRef expected = Parse(text);
    return expected && value && json_object_equal(value, expected.get());
}

inline std::string Text(json_object* value) {
    return value ? json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN) : "(none)";
}

// A test that starts and ends with empty service folders and a clear syslog.
class ServiceFolders : public testing::Test {
  protected:
    void SetUp() override {
        ResetFolders();
        sandbox::TestSyslog().Clear();
    }
    void TearDown() override { ResetFolders(); }
};

}  // namespace servicetest
