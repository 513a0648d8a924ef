#include "app/data_safety/backup_archive.h"

#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/common/file_util.h"
#include "app/common/hashing.h"
#include "app/common/json_store.h"
#include "app/common/parallel_tasks.h"
#include "app/common/zip_archive.h"
#include "app/data_safety/book_backup_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace backup_archive {
namespace {

using Limits = BookBackupService;
const QString MANIFEST_MEMBER = QStringLiteral("manifest.json");
// Data files travel under the name they have in the book: "data/<file name>".
const QString DATA_PREFIX = BookPaths::DATA_FOLDER + QLatin1Char('/');
// zlib's default level: large members are deflated in pieces on all cores, which keeps a backup
// of a book at the size limits quick enough to wait for.
constexpr int COMPRESSION_LEVEL = 6;

[[noreturn]] void fail(const QString& message) { throw RuntimeError(message); }
QString unreadable_message(const QString& cause) { return QStringLiteral("無法讀取完整新書備份：") + cause; }
[[noreturn]] void unreadable(const QString& cause) { fail(unreadable_message(cause)); }
const QString INFLATED_TOO_LARGE = QStringLiteral("備份解壓後超過安全大小限制。");
const QString INCONSISTENT = QStringLiteral("備份內容與檔案清單不一致。");
const QString UNSAFE_PATH = QStringLiteral("備份包含不安全的資料路徑。");

const QRegularExpression& safe_data_path() {
    static const QRegularExpression pattern(BookBackupService::SAFE_DATA_PATH);
    return pattern;
}

// The parser's message when the bytes are not UTF-8 JSON (a byte-order mark included), else nothing.
// Validity alone needs no document tree, which keeps large manuscripts cheap to check.
std::optional<QString> json_failure(const QByteArray& bytes) {
    if (!bytes.startsWith("\xEF\xBB\xBF") && nlohmann::json::accept(bytes.cbegin(), bytes.cend())) return std::nullopt;
    try {
        parse_json(bytes);
    } catch (const ValueError& error) {
        return error.message();
    }
    return std::nullopt;
}

// ---- collecting a book's data ----

// Takes what the summary needs from one of the required files. Each file sets its own fields only,
// so the three files can be read at the same time.
void add_to_summary(Summary& summary, const QString& name, const ordered_json& value) {
    if (name == BookPaths::NOVEL_FILE && value.is_object()) {
        summary.novel_title = json_text_field(value, "novel_title");
        const auto chapters = value.find("chapters");
        if (chapters != value.end() && chapters->is_array()) summary.chapter_count = static_cast<qint64>(chapters->size());
    } else if (name == BookPaths::CHARACTERS_FILE && value.is_array()) {
        summary.character_count = static_cast<qint64>(value.size());
    } else if (name == BookPaths::WORLD_FILE && value.is_object()) {
        const auto entries = value.find("entries");
        if (entries != value.end() && entries->is_array()) summary.world_count = static_cast<qint64>(entries->size());
    } else if (name == BookPaths::WORLD_FILE && value.is_array()) {
        summary.world_count = static_cast<qint64>(value.size());
    }
}

// A required file parsed for the summary, without keeping what the summary never reads: values
// below the items of a list (a chapter's text, a character's description) are dropped as they are
// parsed, so a large book is not held in memory twice. A title that is no plain value is kept
// whole (its text is all of it). The parser's message when the bytes are no UTF-8 JSON.
std::optional<QString> read_summary(const QString& name, const QByteArray& bytes, Summary& summary) {
    if (bytes.startsWith("\xEF\xBB\xBF")) return json_failure(bytes);
    const int keep_depth = name == BookPaths::CHARACTERS_FILE ? 1 : 2;
    const ordered_json::parser_callback_t keep = [keep_depth](int depth, ordered_json::parse_event_t, ordered_json&) {
        return depth <= keep_depth;
    };
    ordered_json value;
    try {
        value = ordered_json::parse(bytes.cbegin(), bytes.cend(), keep);
        const auto title = value.is_object() ? value.find("novel_title") : value.end();
        if (title != value.end() && title->is_structured()) value = parse_json(bytes);
    } catch (const ordered_json::parse_error&) {
        return json_failure(bytes);  // the message as every other parse gives it
    } catch (const ValueError& error) {
        return error.message();
    }
    add_to_summary(summary, name, value);
    return std::nullopt;
}

// The JSON check of one data file (the required ones are parsed for the summary).
std::optional<QString> check_data_file(const QString& name, const QByteArray& bytes, Summary& summary) {
    if (!BookManager::REQUIRED_FILES.contains(name)) return json_failure(bytes);
    return read_summary(name, bytes, summary);
}

// Every data/*.json file whose name an archive can carry, in name order. Other names (outside
// SAFE_DATA_PATH) are no program stores, and an archive holding them could never be restored.
QFileInfoList backup_candidates(const QString& data_dir) {
    QFileInfoList candidates;
    const QFileInfoList found =
        QDir(data_dir).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden | QDir::CaseSensitive);
    for (const QFileInfo& info : found) {
        if (safe_data_path().match(data_member(info.fileName())).hasMatch()) candidates.append(info);
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
    return candidates;
}

// A file's bytes (StoreTooLargeError past max_bytes), read into memory of the file's own size:
// tens of megabytes pass through here on every backup.
QByteArray read_bounded(const QString& path, qint64 max_bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw RuntimeError(file_error_text(file, path));
    const qint64 size = file.size();
    if (size > max_bytes) throw StoreTooLargeError(size, max_bytes);
    QByteArray bytes = uninitialized_buffer(static_cast<qsizetype>(size));
    qint64 total = 0;
    while (total < size) {
        const qint64 n = file.read(bytes.data() + total, size - total);
        if (n < 0) throw RuntimeError(file_error_text(file, path));
        if (n == 0) break;
        total += n;
    }
    char more = 0;
    const qint64 n = file.read(&more, 1);
    if (n < 0) throw RuntimeError(file_error_text(file, path));
    if (n > 0) return read_file_bytes(path, max_bytes);  // it grew while being read: read it again
    bytes.truncate(static_cast<qsizetype>(total));
    return bytes;
}

QByteArray read_data_file(const QFileInfo& info) {
    if (info.size() > Limits::MAX_FILE_BYTES) throw StoreTooLargeError(info.size(), Limits::MAX_FILE_BYTES);
    return read_bounded(info.absoluteFilePath(), Limits::MAX_FILE_BYTES);
}

// ---- verifying an archive ----

QByteArray read_archive_file(const QString& path) {
    try {
        if (QFileInfo(path).size() > Limits::MAX_TOTAL_BYTES)
            throw StoreTooLargeError(QFileInfo(path).size(), Limits::MAX_TOTAL_BYTES);
        return read_bounded(path, Limits::MAX_TOTAL_BYTES);
    } catch (const StoreTooLargeError&) {
        fail(QStringLiteral("備份檔超過安全大小限制。"));
    } catch (const RuntimeError& error) {
        unreadable(error.message());
    }
}

// Indexes of the members stored under exactly this name.
QList<qint64> members_named(const QList<ZipEntryInfo>& entries, const QString& name) {
    QList<qint64> found;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].name == name) found.append(i);
    }
    return found;
}

ordered_json read_manifest(const ZipReader& reader, const QList<ZipEntryInfo>& entries) {
    const QList<qint64> found = members_named(entries, MANIFEST_MEMBER);
    if (found.isEmpty()) fail(QStringLiteral("備份缺少完整性資訊。"));
    if (found.size() > 1) fail(INCONSISTENT);
    ordered_json manifest;
    try {
        manifest = parse_json(reader.read(found.first(), Limits::MAX_FILE_BYTES));
    } catch (const ZipMemberTooLargeError&) {
        fail(INFLATED_TOO_LARGE);
    } catch (const ValueError& error) {
        unreadable(error.message());
    } catch (const RuntimeError& error) {
        unreadable(error.message());
    }
    if (!manifest.is_object()) unreadable(QStringLiteral("manifest.json 不是 JSON 物件"));
    const auto version = manifest.find("format_version");
    const bool supported = version != manifest.end() && version->is_number() && *version == Limits::FORMAT_VERSION;
    if (!supported) fail(QStringLiteral("不支援這個備份格式版本。"));
    const auto files = manifest.find("files");
    if (files == manifest.end() || !files->is_array() || files->empty()) fail(QStringLiteral("備份檔案清單不正確。"));
    return manifest;
}

// One entry of the manifest's file list on its way through the checks. The members are inflated
// and hashed in parallel; the results are judged in list order, so the first failing entry
// gives the message, as if the entries had been checked one after another.
struct EntryCheck {
    QString path;
    qint64 member = -1;
    qint64 bound = 0;                      // most bytes the member may inflate to
    std::optional<qint64> claimed_size;    // the manifest's size, when it is a byte count
    std::optional<QString> claimed_digest; // the manifest's sha256, when it is text
    std::optional<QString> failure;        // the entry's message, once it fails
    bool known_json = false;               // bytes of this digest were checked as JSON already
    const KnownMember* known = nullptr;    // what the archive's writer knows of the member
    QByteArray bytes;                      // kept only for members whose JSON is checked here
    qint64 size = 0;
    QString digest;
    std::optional<QString> json_error;
};

// What the manifest says of a member, checked before anything is inflated: the failure, if any.
std::optional<QString> listing_failure(const ordered_json& entry, const QList<ZipEntryInfo>& entries, QSet<QString>& listed,
                                       EntryCheck& check) {
    if (!entry.is_object()) return QStringLiteral("備份檔案記錄格式不正確。");
    const auto path = entry.find("path");
    if (path == entry.end() || !path->is_string()) return unreadable_message(QStringLiteral("檔案記錄的 path 不是文字"));
    check.path = to_q(path->get<std::string>());
    if (!safe_data_path().match(check.path).hasMatch()) return UNSAFE_PATH;
    const QList<qint64> found = members_named(entries, check.path);
    // Two members of one name are as ambiguous as none: which one would be restored?
    if (found.size() != 1 || listed.contains(check.path)) return INCONSISTENT;
    listed.insert(check.path);
    check.member = found.first();
    const ZipEntryInfo& member = entries[check.member];
    if (member.is_symlink || member.is_directory) return UNSAFE_PATH;
    return std::nullopt;
}

// Plans the checks up to the first entry whose listing fails. While every earlier entry holds what
// its manifest size claims (else it fails first), the running total before an entry is the sum of
// those claims, so each member's bound is known before any member is inflated.
std::vector<EntryCheck> plan_checks(const ordered_json& files, const QList<ZipEntryInfo>& entries) {
    std::vector<EntryCheck> checks;
    QSet<QString> listed;
    qint64 claimed_total = 0;
    for (const ordered_json& entry : files) {
        EntryCheck& check = checks.emplace_back();
        check.failure = listing_failure(entry, entries, listed, check);
        if (check.failure) break;
        check.bound = std::clamp<qint64>(Limits::MAX_TOTAL_BYTES - claimed_total, 0, Limits::MAX_FILE_BYTES);
        const auto digest = entry.find("sha256");
        if (digest != entry.end() && digest->is_string()) check.claimed_digest = to_q(digest->get<std::string>());
        const auto size = entry.find("size");
        const bool counted = size != entry.end() && size->is_number_integer() && size->get<qint64>() >= 0;
        if (!counted) break;  // this entry fails its size check at the latest: nothing after it matters
        check.claimed_size = size->get<qint64>();
        claimed_total += std::min<qint64>(*check.claimed_size, Limits::MAX_TOTAL_BYTES + 1);
    }
    return checks;
}

// True when the member is stored as exactly the deflate data its writer checked against the known
// bytes, with that record: inflating it again would give those bytes once more.
bool holds_known_data(const ZipReader& reader, const EntryCheck& check) {
    if (!check.known->deflated || check.known->deflated->size > check.bound) return false;
    const ZipDeflatedData& known = *check.known->deflated;
    const std::optional<ZipDeflatedData> stored = reader.deflated_data(check.member, known.deflated.size());
    return stored && stored->crc == known.crc && stored->size == known.size && stored->deflated == known.deflated;
}

// Inflates a member whose JSON needs no check, hashing it as it comes out; nothing is kept.
void hash_entry(const QByteArray& archive, EntryCheck& check) {
    try {
        const ZipReader reader(archive);  // one per thread: a libzip archive serves one thread
        if (holds_known_data(reader, check)) {
            check.size = check.known->deflated->size;
            check.digest = check.known->sha256;
            if (!check.claimed_size || *check.claimed_size != check.size)
                check.failure = QStringLiteral("備份大小核對失敗：") + check.path;
            return;
        }
        Sha256Hasher hash;
        check.size = reader.inflate_into(check.member, check.bound, [&](QByteArrayView chunk) { hash.add(chunk); });
        if (check.size > check.bound) {
            check.failure = INFLATED_TOO_LARGE;
            return;
        }
        check.digest = hash.hex();
    } catch (const RuntimeError& error) {
        check.failure = unreadable_message(error.message());
        return;
    }
    if (!check.claimed_size || *check.claimed_size != check.size) check.failure = QStringLiteral("備份大小核對失敗：") + check.path;
}

// Inflates one member, keeping no more than the manifest claims: more than that fails either way,
// and only the byte count then tells which message applies.
void inflate_entry(const QByteArray& archive, EntryCheck& check) {
    try {
        const ZipReader reader(archive);  // one per thread: a libzip archive serves one thread
        const qint64 keep = check.claimed_size ? std::min(*check.claimed_size, check.bound) : check.bound;
        try {
            check.bytes = reader.read(check.member, keep);
        } catch (const ZipMemberTooLargeError&) {
            const bool too_large = keep == check.bound || reader.inflated_size(check.member, check.bound) > check.bound;
            check.failure = too_large ? INFLATED_TOO_LARGE : QStringLiteral("備份大小核對失敗：") + check.path;
            return;
        }
    } catch (const RuntimeError& error) {
        check.failure = unreadable_message(error.message());
        return;
    }
    check.size = check.bytes.size();
    if (!check.claimed_size || *check.claimed_size != check.size) {
        check.failure = QStringLiteral("備份大小核對失敗：") + check.path;
        check.bytes.clear();
    }
}

VerifiedArchive verify_bytes(const QByteArray& archive, const QHash<QString, KnownMember>& trusted) {
    std::optional<ZipReader> reader;
    try {
        reader.emplace(archive);
    } catch (const RuntimeError& error) {
        unreadable(error.message());
    }
    if (reader->member_count() > Limits::MAX_FILES + 1) fail(QStringLiteral("備份內的檔案數量超過安全限制。"));
    QList<ZipEntryInfo> entries;
    try {
        entries = reader->entries();
    } catch (const RuntimeError& error) {
        unreadable(error.message());
    }
    VerifiedArchive verified;
    verified.manifest = read_manifest(*reader, entries);
    std::vector<EntryCheck> checks = plan_checks(verified.manifest["files"], entries);

    std::vector<std::function<void()>> inflating;
    for (EntryCheck& check : checks) {
        if (check.failure) continue;
        const auto known = trusted.constFind(check.path);
        check.known_json = check.claimed_digest && known != trusted.constEnd() && known->sha256 == *check.claimed_digest;
        if (check.known_json) check.known = &*known;
        if (check.known_json)
            inflating.push_back([&archive, &check] { hash_entry(archive, check); });
        else
            inflating.push_back([&archive, &check] { inflate_entry(archive, check); });
    }
    run_parallel(inflating);
    std::vector<std::function<void()>> hashing;
    for (EntryCheck& check : checks) {
        if (check.failure || check.known_json) continue;
        hashing.push_back([&check] { check.digest = sha256_hex(check.bytes); });
        hashing.push_back([&check] { check.json_error = json_failure(check.bytes); });
    }
    run_parallel(hashing);

    for (const EntryCheck& check : checks) {
        if (check.failure) fail(*check.failure);
        if (check.claimed_digest != check.digest) fail(QStringLiteral("備份雜湊核對失敗：") + check.path);
        if (check.json_error) unreadable(*check.json_error);
        verified.files.append({check.path.mid(DATA_PREFIX.size()), check.bytes, check.digest});
        verified.total_size += check.size;
    }
    QSet<QString> names;
    for (const DataFile& file : verified.files) names.insert(file.name);
    for (const QString& required : BookManager::REQUIRED_FILES) {
        if (!names.contains(required)) fail(QStringLiteral("備份缺少必要的新書資料檔。"));
    }
    return verified;
}

}  // namespace

CollectedData collect_data(const QString& data_dir) {
    const QFileInfoList candidates = backup_candidates(data_dir);
    if (candidates.isEmpty()) fail(QStringLiteral("目前新書沒有可備份的 JSON 資料檔。"));

    // Read in name order within the limits. What stops the reading is the failure, unless a file
    // read so far (the one that tipped the total included) turns out damaged.
    CollectedData collected;
    std::optional<QString> stop;
    if (candidates.size() > Limits::MAX_FILES) stop = QStringLiteral("新書資料檔數量超過安全限制。");
    qsizetype unread = 0;  // first candidate not read
    qint64 total = 0;
    for (; unread < candidates.size() && !stop; ++unread) {
        const QString name = candidates[unread].fileName();
        try {
            collected.files.append({name, read_data_file(candidates[unread]), {}});
        } catch (const StoreTooLargeError&) {
            stop = QStringLiteral("資料檔過大，無法備份：") + name;
            break;
        } catch (const RuntimeError& error) {
            stop = QStringLiteral("無法建立完整新書備份：") + error.message();
            break;
        }
        total += collected.files.last().bytes.size();
        if (total > Limits::MAX_TOTAL_BYTES) stop = QStringLiteral("新書資料總量超過備份安全限制。");
    }

    const QList<DataFile>& files = collected.files;
    std::vector<std::optional<QString>> json_errors(files.size());
    std::vector<QString> digests(files.size());
    std::vector<std::function<void()>> tasks;
    for (size_t i = 0; i < json_errors.size(); ++i) {
        tasks.push_back([&, i] { json_errors[i] = check_data_file(files[i].name, files[i].bytes, collected.summary); });
        tasks.push_back([&, i] { digests[i] = sha256_hex(files[i].bytes); });
    }
    run_parallel(tasks);

    std::optional<QString> failure;
    QStringList damaged;
    for (size_t i = 0; i < json_errors.size(); ++i) {
        if (!json_errors[i]) continue;
        if (!failure)
            failure = QStringLiteral("資料檔格式損壞：") + files[i].name + QStringLiteral("（") + *json_errors[i] + QStringLiteral("）");
        damaged.append(files[i].name);
    }
    if (!failure) failure = stop;
    if (failure) {
        // Look on through the files not read: a restore goes ahead over damaged data, and names
        // every damaged file it sets aside.
        for (qsizetype i = unread; i < candidates.size(); ++i) {
            try {
                if (json_failure(read_data_file(candidates[i]))) damaged.append(candidates[i].fileName());
            } catch (const std::runtime_error&) {
                // too large or unreadable: not known to be damaged
            }
        }
        if (!damaged.isEmpty()) throw DamagedDataError(*failure, damaged);
        fail(*failure);
    }

    QSet<QString> names;
    for (qsizetype i = 0; i < collected.files.size(); ++i) {
        collected.files[i].sha256 = digests[static_cast<size_t>(i)];
        names.insert(collected.files[i].name);
    }
    for (const QString& required : BookManager::REQUIRED_FILES) {
        if (!names.contains(required)) fail(QStringLiteral("目前新書缺少必要資料檔，不能建立完整備份。"));
    }
    if (collected.summary.novel_title.isEmpty()) collected.summary.novel_title = QStringLiteral("未命名小說");
    return collected;
}

QHash<QString, ZipDeflatedData> earlier_members(const QString& backup_dir, const CollectedData& data) {
    QHash<QString, ZipDeflatedData> found;
    try {
        const QFileInfoList archives = QDir(backup_dir).entryInfoList(
            {QStringLiteral("*.zip")}, QDir::Files | QDir::NoSymLinks | QDir::CaseSensitive, QDir::Time);
        if (archives.isEmpty() || archives.first().size() > Limits::MAX_TOTAL_BYTES) return found;
        const ZipReader reader(read_bounded(archives.first().absoluteFilePath(), Limits::MAX_TOTAL_BYTES));
        if (reader.member_count() > Limits::MAX_FILES + 1) return found;
        const QList<ZipEntryInfo> entries = reader.entries();
        for (const DataFile& file : data.files) {
            const QString path = data_member(file.name);
            const QList<qint64> members = members_named(entries, path);
            // A name held twice is as doubtful as a damaged member: which one was meant?
            if (members.size() != 1 || entries[members.first()].declared_size != file.bytes.size()) continue;
            std::optional<ZipDeflatedData> deflated = reader.deflated_data(members.first(), Limits::MAX_TOTAL_BYTES);
            if (deflated) found.insert(path, std::move(*deflated));
        }
    } catch (...) {
        // Whatever is wrong with the earlier archive, the new one is made afresh.
        found.clear();
    }
    return found;
}

QByteArray build_archive(const CollectedData& data, const QString& backup_id, const QString& label, const QString& created_at,
                         const QHash<QString, ZipDeflatedData>& earlier, QHash<QString, ZipDeflatedData>* kept) {
    ordered_json files = ordered_json::array();
    for (const DataFile& file : data.files) {
        files.push_back(ordered_json{{"path", to_std(data_member(file.name))}, {"size", file.bytes.size()}, {"sha256", to_std(file.sha256)}});
    }
    const ordered_json manifest{
        {"format_version", Limits::FORMAT_VERSION},
        {"backup_id", to_std(backup_id)},
        {"label", to_std(label)},
        {"created_at", to_std(created_at)},
        {"summary", ordered_json{{"novel_title", to_std(data.summary.novel_title)},
                                 {"chapter_count", data.summary.chapter_count},
                                 {"character_count", data.summary.character_count},
                                 {"world_count", data.summary.world_count}}},
        {"files", files},
    };
    QByteArray manifest_bytes = dump_json_bytes(manifest, JsonTextOptions::store());
    manifest_bytes.append('\n');
    QList<ZipMemberData> members{{MANIFEST_MEMBER, manifest_bytes, std::nullopt}};
    for (const DataFile& file : data.files) {
        const QString path = data_member(file.name);
        const auto reusable = earlier.constFind(path);
        members.append({path, file.bytes, reusable == earlier.constEnd() ? std::nullopt : std::make_optional(*reusable)});
    }
    QList<qsizetype> reused;
    QByteArray archive = build_zip_archive(members, COMPRESSION_LEVEL, &reused);
    if (kept) {
        kept->clear();
        for (const qsizetype m : reused) kept->insert(members[m].name, *members[m].earlier);
    }
    return archive;
}

QString data_member(const QString& file_name) { return DATA_PREFIX + file_name; }

VerifiedArchive verify_archive(const QString& path, const QHash<QString, KnownMember>& trusted) {
    try {
        return verify_bytes(read_archive_file(path), trusted);
    } catch (const RuntimeError&) {
        throw;
    } catch (const std::exception& error) {  // out of memory, a JSON value of an unexpected kind
        unreadable(error_message(error));
    }
}

}  // namespace backup_archive
