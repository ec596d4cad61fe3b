/*
 * Gives each trust verdict its display text and converts reports to and from JSON. Reading and
 * writing share one field table, so the two directions use the same keys and cannot drift apart.
 */
#include "core/model/InstallerSecurityReport.h"

#include "kit/localization/ZanthText.h"
#include "kit/platform/JsonRecord.h"

namespace fetchwell {

std::string label(InstallerTrustStatus status, zanth::ZanthLanguage language) {
    switch (status) {
        case InstallerTrustStatus::notApplicable: return zanth::zanthText("N/A", "Geçersiz", language);
        case InstallerTrustStatus::signedAndNotarized:
            return zanth::zanthText("Signed & Notarized", "İmzalı & Noter Onaylı", language);
        case InstallerTrustStatus::signedDeveloperOrAdHoc:
            return zanth::zanthText("Digitally Signed", "Dijital İmzalı", language);
        case InstallerTrustStatus::unsignedOrRejected:
            return zanth::zanthText("Unsigned / Unverified", "İmzasız / Doğrulanmadı", language);
        // Leaves the switch to share the final return, which also covers a value outside the
        // enumeration.
        case InstallerTrustStatus::unknown: break;
    }
    return zanth::zanthText("Could Not Verify", "Doğrulanamadı", language);
}

namespace {

namespace zj = zanth::json;

const auto& installerSecurityReportTable() {
    using R = InstallerSecurityReport;
    // Built on first use and then shared by all calls. Renaming a required key makes reports saved
    // under the old name fail to read.
    static const auto table =
        zj::recordTable<R>("installer security report", zj::required("status", &R::status),
                           zj::optional("authoritySummary", &R::authoritySummary),
                           zj::required("detailMessage", &R::detailMessage), zj::required("checkedAt", &R::checkedAt));
    return table;
}

}  // namespace

nlohmann::json InstallerSecurityReport::toJson() const { return installerSecurityReportTable().write(*this); }

// Errors from the table pass straight to the caller; no partly filled report is returned.
InstallerSecurityReport InstallerSecurityReport::fromJson(const nlohmann::json& json) {
    return installerSecurityReportTable().read(json);
}

}  // namespace fetchwell
