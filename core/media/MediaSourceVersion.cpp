/*
 * Compares the recorded source of a media task's unfinished files with what the server says now,
 * and turns that record into JSON and back. Each type has one field table that drives both
 * directions. The codec at the end lets the version table handle the entries of `files` through
 * the file table.
 */
#include "core/media/MediaSourceVersion.h"

#include "core/http/ChunkedHTTPStream.h"
#include "core/model/PartFileOwner.h"
#include "kit/platform/JsonRecord.h"

namespace fetchwell {

namespace {

namespace zj = zanth::json;

const auto& sourceFileTable() {
    using R = MediaSourceFile;
    static const auto table =
        zj::recordTable<R>("media source file", zj::optional("eTag", &R::eTag),
                           zj::optional("lastModified", &R::lastModified), zj::optional("sizeBytes", &R::sizeBytes));
    return table;
}

const auto& sourceVersionTable() {
    using R = MediaSourceVersion;
    // `files` must be present for a record to be read; the owner may be missing, as in older
    // records.
    static const auto table = zj::recordTable<R>("media source version", zj::required("files", &R::files),
                                                 zj::optional(PartFileOwner::fieldName, &R::ownerStateFolder));
    return table;
}

}  // namespace

MediaSourceVersion::Sameness MediaSourceVersion::compare(const MediaSourceVersion& recorded,
                                                         const MediaSourceVersion& now) {
    if (recorded.files.size() != now.files.size()) return Sameness::changed;
    // Two empty lists prove nothing, so they compare as unshown rather than same.
    Sameness verdict = recorded.files.empty() ? Sameness::unshown : Sameness::same;
    for (std::size_t i = 0; i < now.files.size(); ++i) {
        const MediaSourceFile& a = recorded.files[i];
        const MediaSourceFile& b = now.files[i];
        if (a.sizeBytes && b.sizeBytes && *a.sizeBytes != *b.sizeBytes) return Sameness::changed;
        // No answer from validatorsDiffer counts as no difference here; the proof is asked for
        // separately below.
        if (ChunkedHTTPStream::validatorsDiffer(a.eTag, a.lastModified, b.eTag, b.lastModified).value_or(false)) {
            return Sameness::changed;
        }
        if (!ChunkedHTTPStream::validatorsProveSame(a.eTag, a.lastModified, b.eTag, b.lastModified)) {
            // The loop goes on, since a later file can still show a change: file 0 unproven and
            // file 1 with 900 bytes against 1000 gives changed.
            verdict = Sameness::unshown;
        }
    }
    return verdict;
}

nlohmann::json MediaSourceVersion::toJson() const { return sourceVersionTable().write(*this); }

MediaSourceVersion MediaSourceVersion::fromJson(const nlohmann::json& json) { return sourceVersionTable().read(json); }

}  // namespace fetchwell

fetchwell::MediaSourceFile zanth::json::FieldCodec<fetchwell::MediaSourceFile>::read(const Json& v, std::string_view) {
    return fetchwell::sourceFileTable().read(v);
}

zanth::json::Json zanth::json::FieldCodec<fetchwell::MediaSourceFile>::write(const fetchwell::MediaSourceFile& value) {
    return fetchwell::sourceFileTable().write(value);
}
