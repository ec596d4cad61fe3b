/*
 * Holds the outcome of an installer signature check and the pieces that let it be saved. The
 * report converts itself to and from JSON, the enum table gives each status a fixed text name, and
 * the field codec lets a report sit inside another JSON record.
 */
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/EnumText.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// The verdict of an installer signature check.
enum class InstallerTrustStatus {
    // Not an inspectable type, or the file does not exist.
    notApplicable,
    signedAndNotarized,
    // Covers both a named certificate and an ad-hoc signature, which names no signer.
    signedDeveloperOrAdHoc,
    unsignedOrRejected,
    // No verdict could be reached; this is also a new report's status.
    unknown,
};

// "N/A", "Signed & Notarized", ... in the given language.
std::string label(InstallerTrustStatus status, zanth::ZanthLanguage language);

// The condensed result of inspecting one finished installer; stored on the task.
struct InstallerSecurityReport {
    InstallerTrustStatus status = InstallerTrustStatus::unknown;
    // Usually the signer's name; empty when none was found.
    std::optional<std::string> authoritySummary;
    std::string detailMessage;
    // The clock's epoch until a check fills it in.
    std::chrono::system_clock::time_point checkedAt{};

    nlohmann::json toJson() const;
    // Strict: "status", "detailMessage" and "checkedAt" are required. Throws zanth::json::JsonReadError.
    static InstallerSecurityReport fromJson(const nlohmann::json& json);

    // Compares `checkedAt` as well, so equal verdicts from different moments are unequal.
    friend bool operator==(const InstallerSecurityReport&, const InstallerSecurityReport&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::InstallerTrustStatus> {
    // A new status needs a row here and a larger array size. These names are separate from the
    // translated texts of `label`.
    static constexpr std::array<std::pair<fetchwell::InstallerTrustStatus, std::string_view>, 5> values{{
        {fetchwell::InstallerTrustStatus::notApplicable, "notApplicable"},
        {fetchwell::InstallerTrustStatus::signedAndNotarized, "signedAndNotarized"},
        {fetchwell::InstallerTrustStatus::signedDeveloperOrAdHoc, "signedDeveloperOrAdHoc"},
        {fetchwell::InstallerTrustStatus::unsignedOrRejected, "unsignedOrRejected"},
        {fetchwell::InstallerTrustStatus::unknown, "unknown"},
    }};
};

template <>
struct zanth::json::FieldCodec<fetchwell::InstallerSecurityReport> {
    static fetchwell::InstallerSecurityReport read(const Json& v, std::string_view key) {
        // Checked here so that the error can name the key that held the wrong kind of value.
        if (!v.is_object()) throw JsonReadError("\"" + std::string(key) + "\" is not an object");
        return fetchwell::InstallerSecurityReport::fromJson(v);
    }
    static Json write(const fetchwell::InstallerSecurityReport& report) { return report.toJson(); }
};
