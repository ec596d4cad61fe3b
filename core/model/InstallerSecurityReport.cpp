#include "core/model/InstallerSecurityReport.h"

#include "kit/localization/ZanthText.h"

namespace fetchwell {

std::string label(InstallerTrustStatus status, zanth::ZanthLanguage language) {
    switch (status) {
        case InstallerTrustStatus::notApplicable:
            return zanth::zanthText("N/A", "Geçersiz", language);
        case InstallerTrustStatus::signedAndNotarized:
            return zanth::zanthText("Signed & Notarized", "İmzalı & Noter Onaylı", language);
        case InstallerTrustStatus::signedDeveloperOrAdHoc:
            return zanth::zanthText("Digitally Signed", "Dijital İmzalı", language);
        case InstallerTrustStatus::unsignedOrRejected:
            return zanth::zanthText("Unsigned / Unverified", "İmzasız / Doğrulanmadı", language);
        case InstallerTrustStatus::unknown:
            break;
    }
    return zanth::zanthText("Could Not Verify", "Doğrulanamadı", language);
}

nlohmann::json InstallerSecurityReport::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["status"] = zanth::json::FieldCodec<InstallerTrustStatus>::write(status);
    zanth::json::writeOptional(json, "authoritySummary", authoritySummary);
    json["detailMessage"] = detailMessage;
    json["checkedAt"] = zanth::json::encode(checkedAt);
    return json;
}

InstallerSecurityReport InstallerSecurityReport::fromJson(const nlohmann::json& json) {
    zanth::json::requireObject(json, "installer security report");
    InstallerSecurityReport report;
    report.status = zanth::json::readRequired<InstallerTrustStatus>(json, "status");
    zanth::json::readOptional(json, "authoritySummary", report.authoritySummary);
    report.detailMessage = zanth::json::readRequired<std::string>(json, "detailMessage");
    report.checkedAt = zanth::json::readRequired<zanth::json::SystemTime>(json, "checkedAt");
    return report;
}

}  // namespace fetchwell
