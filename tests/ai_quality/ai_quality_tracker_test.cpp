/*
 * Tests the tracker that wraps one AI call: execute runs the given callable, hands back its result
 * or rethrows its exception unchanged, writes one metadata record to the repository and then emits
 * record_added with that record's id. The fixture shares a single repository between the tracker
 * and the checks, and gives the tracker a model-label callback that reads the model field at call
 * time. load_all lists the newest record first, which is why the multi-call tests read index 0 or
 * first() for the latest call. The static helpers that read task type, evidence, engines and
 * context size from the prompt, and that mask errors, are tested directly. The optional scanner
 * and redactor hooks are installed before the execute they affect.
 */
#include "app/ai_quality/ai_quality_repository.h"
#include "app/ai_quality/ai_quality_tracker.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Members are built in declaration order, so book exists before path, repository and tracker are
// made from it.
class AIQualityTrackerTest : public ::testing::Test {
protected:
    TempFolder book;
    QString path = book.file(QStringLiteral("data/ai_quality_history.json"));
    std::shared_ptr<AIQualityRepository> repository = std::make_shared<AIQualityRepository>(path);
    QString model = QStringLiteral("雲端模型 A");
    // The lambda captures this, so the label is read from model on every call rather than copied
    // when the tracker is built.
    AIQualityTracker tracker{repository, book.path(), [this] { return model; }};

    // The one stored record (fails the test when there is not exactly one).
    AIQualityRecord only_record() {
        const QList<AIQualityRecord> records = repository->load_all();
        EXPECT_EQ(records.size(), 1);
        // On a wrong count the EXPECT has already failed; the empty record only keeps first() from
        // being called on an empty list.
        return records.isEmpty() ? AIQualityRecord({}) : records.first();
    }
    // Raw file text, used to prove that prompt and answer words never reach storage.
    QString stored_text() { return QString::fromUtf8(testenv::read_file(path)); }
};

// The three arguments one call to the new-fact scanner received.
struct Scan {
    QString project_root;
    QString requirement;
    QString answer;
};

// Builds n issues numbered from 0, so stored order and the cut to 50 can be checked by name.
QList<CanonIssue> candidates(int n) {
    QList<CanonIssue> issues;
    for (int i = 0; i < n; ++i)
        issues.append({QStringLiteral("物品／裝備"), QStringLiteral("寶物%1").arg(i), QStringLiteral("取出寶物%1").arg(i),
                       QStringLiteral("中")});
    return issues;
}

}  // namespace

// The prompt carries the planning word, two evidence markers and a status line giving 1,234
// context characters.
TEST_F(AIQualityTrackerTest, ASuccessfulCallIsLoggedWithItsMetadataButNeverItsTexts) {
    const QString prompt = QStringLiteral("請規劃下一卷大綱。人物資料：林默。伏筆：古劍。證據包 1,234 字");
    // Eleven BMP characters plus one supplementary character: 12 code points, though
    // QString::size() is 13.
    const QString answer = QStringLiteral("第一卷：林默離開山門。𠀋");
    QSignalSpy spy(&tracker, &AIQualityTracker::record_added);
    EXPECT_EQ(tracker.execute(prompt, [&] { return answer; }), answer);

    const AIQualityRecord record = only_record();
    // Ids are 32 lowercase hex digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(record.record_id()).hasMatch());
    // Seconds precision with an explicit numeric UTC offset and no fractional part.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"))
                    .match(record.created_at())
                    .hasMatch())
        << record.created_at().toStdString();
    EXPECT_EQ(record.task_type(), QStringLiteral("規劃"));
    EXPECT_EQ(record.model_label(), model);
    EXPECT_EQ(record.status(), QStringLiteral("完成"));
    // The prompt has only BMP characters, so size() equals its code-point count here.
    EXPECT_EQ(record.input_chars(), prompt.size());
    EXPECT_EQ(record.output_chars(), 12);  // code points: the last one is a surrogate pair
    // The comma in "1,234" is a thousands separator and is dropped when parsing.
    EXPECT_EQ(record.context_chars(), 1234);
    EXPECT_EQ(record.evidence_sources(), QStringList({QStringLiteral("人物資料"), QStringLiteral("伏筆資料")}));
    // When any engine marker is found, the generic model entry is not added.
    EXPECT_EQ(record.engines(), QStringList({QStringLiteral("精簡證據包"), QStringLiteral("伏筆引擎")}));
    EXPECT_TRUE(record.canon_issues().isEmpty());
    EXPECT_EQ(record.error(), "");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toString(), record.record_id());
    // Only counts and labels are stored; a name that appears in both prompt and answer must not be
    // in the file.
    EXPECT_FALSE(stored_text().contains(QStringLiteral("林默")));
}

// Without markers the generic task label, no evidence, a single generic engine and zero context
// are recorded.
TEST_F(AIQualityTrackerTest, APromptWithoutMarkersGetsTheDefaults) {
    tracker.execute(QStringLiteral("hello scene"), [] { return QStringLiteral("ok"); });
    const AIQualityRecord record = only_record();
    EXPECT_EQ(record.task_type(), QStringLiteral("AI 協助"));
    EXPECT_TRUE(record.evidence_sources().isEmpty());
    EXPECT_EQ(record.engines(), QStringList({QStringLiteral("AI 模型")}));
    EXPECT_EQ(record.context_chars(), 0);
}

// A caller's task type replaces the inferred one; caller lists come first, then detected labels
// are appended, skipping repeats and blank entries such as " ".
TEST_F(AIQualityTrackerTest, CallersListsComeFirstWithoutRepeats) {
    AIQualityCallInfo info;
    info.task_type = QStringLiteral("GPT 控制");
    info.engines = {QStringLiteral("GPT 工具白名單"), QStringLiteral("人工確認提案")};
    info.evidence_sources = {QStringLiteral("人物資料"), QStringLiteral(" ")};
    tracker.execute(QStringLiteral("必要人物與人物資料，伏筆"), [] { return QString(); }, info);
    const AIQualityRecord record = only_record();
    EXPECT_EQ(record.task_type(), QStringLiteral("GPT 控制"));
    EXPECT_EQ(record.engines(), QStringList({QStringLiteral("GPT 工具白名單"), QStringLiteral("人工確認提案"),
                                             QStringLiteral("伏筆引擎")}));
    EXPECT_EQ(record.evidence_sources(), QStringList({QStringLiteral("人物資料"), QStringLiteral("伏筆資料")}));
    // detect_evidence itself keeps repeats: two markers mapping to the same label give it twice,
    // and only the merge into the record removes them.
    EXPECT_EQ(AIQualityTracker::detect_evidence(QStringLiteral("必要人物與人物資料")),
              QStringList({QStringLiteral("人物資料"), QStringLiteral("人物資料")}));
}

// Precedence: trimmed caller label, then trimmed callback result, then the unknown-model label
// when both are blank, the callback throws or there is none.
TEST_F(AIQualityTrackerTest, ModelLabelComesFromTheCallerThenTheCallbackThenTheDefault) {
    const struct {
        QString given;
        std::function<QString()> callback;
        QString expected;
    } cases[] = {
        {QStringLiteral("  本地模型 "), [] { return QStringLiteral("不用"); }, QStringLiteral("本地模型")},
        {QString(), [] { return QStringLiteral(" 回呼模型 "); }, QStringLiteral("回呼模型")},
        {QStringLiteral("   "), [] { return QString(); }, QStringLiteral("未知模型")},
        {QString(), []() -> QString { throw RuntimeError(QStringLiteral("壞了")); }, QStringLiteral("未知模型")},
        {QString(), nullptr, QStringLiteral("未知模型")},
    };
    for (const auto& c : cases) {
        // Every case writes to the same m.json; since load_all lists newest first, first() is the
        // record of this case.
        AIQualityRepository repo(book.file(QStringLiteral("m.json")));
        // The no-op deleter lets the stack repository be shared without being deleted; t is
        // destroyed before repo at the end of each iteration.
        AIQualityTracker t(std::shared_ptr<AIQualityRepository>(&repo, [](auto*) {}), book.path(), c.callback);
        AIQualityCallInfo info;
        info.model_label = c.given;
        t.execute(QStringLiteral("x"), [] { return QStringLiteral("y"); }, info);
        EXPECT_EQ(repo.load_all().first().model_label(), c.expected) << c.given.toStdString();
    }
}

// Cancellation is recorded as cancelled, every other exception as failed, and each is rethrown as
// the same type with the same message.
TEST_F(AIQualityTrackerTest, FailuresAreLoggedAndReachTheCallerUnchanged) {
    QSignalSpy spy(&tracker, &AIQualityTracker::record_added);
    try {
        tracker.execute(QStringLiteral("續寫"), []() -> QString { throw GenerationCancelledError(QStringLiteral("AI 回答已停止")); });
        ADD_FAILURE() << "cancellation swallowed";
    } catch (const GenerationCancelledError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("AI 回答已停止"));
    }
    try {
        tracker.execute(QStringLiteral("續寫"), []() -> QString { throw ValueError(QStringLiteral("模型名稱不正確")); });
        ADD_FAILURE() << "failure swallowed";
    } catch (const ValueError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("模型名稱不正確"));
    }
    // Even an exception that is not an error class is logged before it propagates.
    EXPECT_THROW(tracker.execute(QStringLiteral("x"), []() -> QString { throw 42; }), int);

    const QList<AIQualityRecord> records = repository->load_all();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[2].status(), QStringLiteral("已取消"));
    EXPECT_EQ(records[2].error(), QStringLiteral("AI 回答已停止"));
    EXPECT_EQ(records[1].status(), QStringLiteral("失敗"));
    EXPECT_EQ(records[1].error(), QStringLiteral("模型名稱不正確"));
    EXPECT_EQ(records[0].status(), QStringLiteral("失敗"));
    for (const AIQualityRecord& record : records) {
        // A failed call has no answer, so its output count is 0 and no scan runs.
        EXPECT_EQ(record.output_chars(), 0);
        EXPECT_TRUE(record.canon_issues().isEmpty());
    }
    EXPECT_EQ(spy.count(), 3);
}

// execute returns whatever the callable returns; the answer getter only extracts the text used for
// counting and scanning.
TEST_F(AIQualityTrackerTest, AnswerGetterTurnsTheResultIntoTheAnswerAndItsErrorsAreFailures) {
    struct RunResult {
        QString answer;
        int steps = 0;
    };
    // The empty braces pass a default AIQualityCallInfo so the getter can be given positionally.
    const RunResult result = tracker.execute(
        QStringLiteral("請求"), [] { return RunResult{QStringLiteral("四個字兒"), 3}; }, {},
        [](const RunResult& r) { return r.answer; });
    EXPECT_EQ(result.steps, 3);
    // The answer has four code points, so output_chars comes from the getter's text, not from the
    // struct.
    EXPECT_EQ(only_record().output_chars(), 4);

    // An exception from the getter turns the call into a failure and propagates like one from the
    // callable.
    EXPECT_THROW(tracker.execute(
                     QStringLiteral("請求"), [] { return RunResult{}; }, {},
                     [](const RunResult&) -> QString { throw RuntimeError(QStringLiteral("沒有回答")); }),
                 RuntimeError);
    const AIQualityRecord failed = repository->load_all().first();
    EXPECT_EQ(failed.status(), QStringLiteral("失敗"));
    EXPECT_EQ(failed.error(), QStringLiteral("沒有回答"));
}

// Timing spans the callable, so a 30 ms sleep inside it gives at least 30.
TEST_F(AIQualityTrackerTest, DurationCoversTheCall) {
    tracker.execute(QStringLiteral("x"), [] {
        QThread::msleep(30);
        return QString();
    });
    EXPECT_GE(only_record().duration_ms(), 30);
}

// A creative task with a non-blank answer is passed to the scanner; any returned issues set the
// pending-confirmation status, and at most 50 are stored, in scanner order.
TEST_F(AIQualityTrackerTest, CreativeAnswersAreScannedForNewFacts) {
    QList<Scan> scans;
    tracker.set_new_fact_scanner([&](const QString& root, const QString& requirement, const QString& answer) {
        scans.append({root, requirement, answer});
        return candidates(60);
    });
    // The leading word makes this a continuation task; the prompt is 5002 characters, so the
    // 4000-character cut to the requirement is visible.
    const QString prompt = QStringLiteral("續寫") + QString(5000, QLatin1Char('x'));
    tracker.execute(prompt, [] { return QStringLiteral("他取出寶物。"); });

    ASSERT_EQ(scans.size(), 1);
    EXPECT_EQ(scans[0].project_root, book.path());
    EXPECT_EQ(scans[0].requirement, prompt.left(4000));
    EXPECT_EQ(scans[0].answer, QStringLiteral("他取出寶物。"));
    const AIQualityRecord record = only_record();
    EXPECT_EQ(record.status(), QStringLiteral("待確認"));
    ASSERT_EQ(record.canon_issues().size(), 50);
    // Each issue is stored as a JSON object with keys in the order category, name, evidence,
    // confidence.
    EXPECT_EQ(record.canon_issues()[0].dump(),
              R"({"category":"物品／裝備","name":"寶物0","evidence":"取出寶物0","confidence":"中"})");
    EXPECT_EQ(record.canon_issues()[49]["name"], "寶物49");
}

// Scanning depends on the final task type: a caller type that is not creative suppresses it even
// when the prompt has a creative word, and an answer of only whitespace, ideographic space
// included, is not scanned.
TEST_F(AIQualityTrackerTest, OnlyNonBlankCreativeAnswersAreScannedAndScanFailuresAreIgnored) {
    int scans = 0;
    tracker.set_new_fact_scanner([&](const QString&, const QString&, const QString&) {
        ++scans;
        return candidates(1);
    });
    const struct {
        QString prompt;
        QString task_type;
        QString answer;
        int scans_after;
        const char* status;
    } cases[] = {
        {QStringLiteral("續寫"), QStringLiteral("GPT 控制"), QStringLiteral("他取出寶物。"), 0, "完成"},
        {QStringLiteral("請續寫"), QStringLiteral("研究討論"), QStringLiteral("他取出寶物。"), 0, "完成"},
        {QStringLiteral("續寫"), QString(), QStringLiteral(" 　\n"), 0, "完成"},
        {QStringLiteral("場景"), QString(), QStringLiteral("他取出寶物。"), 1, "待確認"},
        {QStringLiteral("章節草稿"), QString(), QStringLiteral("他取出寶物。"), 2, "待確認"},
        {QStringLiteral("潤稿"), QString(), QStringLiteral("他取出寶物。"), 3, "待確認"},
    };
    for (const auto& c : cases) {
        AIQualityCallInfo info;
        info.task_type = c.task_type;
        tracker.execute(c.prompt, [&] { return c.answer; }, info);
        EXPECT_EQ(scans, c.scans_after) << c.prompt.toStdString();
        // first() is the record just written, newest first.
        EXPECT_EQ(repository->load_all().first().status(), QString::fromUtf8(c.status)) << c.prompt.toStdString();
    }

    // A throwing scanner must not touch the answer or the record: status stays complete and no
    // issues are stored.
    tracker.set_new_fact_scanner([](const QString&, const QString&, const QString&) -> QList<CanonIssue> {
        throw RuntimeError(QStringLiteral("片段快取無法讀取"));
    });
    EXPECT_EQ(tracker.execute(QStringLiteral("續寫"), [] { return QStringLiteral("答案"); }), QStringLiteral("答案"));
    const AIQualityRecord record = repository->load_all().first();
    EXPECT_EQ(record.status(), QStringLiteral("完成"));
    EXPECT_TRUE(record.canon_issues().isEmpty());
}

// Word groups are checked in a fixed order and the first group with any word in the prompt gives
// the label; matching is case-sensitive, so "Scene" and "Planning" match but lowercase does not.
TEST(AIQualityTrackerStatic, TaskLabelIsThatOfTheFirstGroupWithAWordInThePrompt) {
    const struct {
        const char* prompt;
        const char* label;
    } cases[] = {
        {"一致性", "一致性檢查"},     {"請檢查衝突", "一致性檢查"}, {"小說除錯", "一致性檢查"},
        {"分析分類", "文章分析"},     {"文章分析", "文章分析"},     {"事件抽取", "文章分析"},
        {"潤稿", "改寫／潤稿"},       {"改寫", "改寫／潤稿"},       {"精修", "改寫／潤稿"},
        {"續寫", "續寫"},             {"承接上章", "續寫"},         {"場景", "場景寫作"},
        {"Scene 3", "場景寫作"},      {"scene 3", "AI 協助"},       {"章節草稿", "正文創作"},
        {"小說正文", "正文創作"},     {"寫作前正典鎖定", "正文創作"}, {"大綱", "規劃"},
        {"規劃", "規劃"},             {"Planning", "規劃"},         {"planning", "AI 協助"},
        {"研究", "研究討論"},         {"查核", "研究討論"},         {"人物架構", "資料提案"},
        {"物品架構", "資料提案"},     {"勢力架構", "資料提案"},     {"地區架構", "資料提案"},
        {"", "AI 協助"},              {"隨便聊聊", "AI 協助"},
        // The earlier group wins whatever the position in the prompt.
        {"續寫之後改寫", "改寫／潤稿"}, {"研究這一場景", "場景寫作"}, {"人物架構的一致性", "一致性檢查"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AIQualityTracker::infer_task_type(QString::fromUtf8(c.prompt)), QString::fromUtf8(c.label)) << c.prompt;
}

// Labels come out in the detector's table order, not prompt order, and two markers with the same
// label both add it.
TEST(AIQualityTrackerStatic, MarkersGiveTheirLabelsInTableOrder) {
    EXPECT_EQ(AIQualityTracker::detect_evidence(
                  QStringLiteral("時間線 研究 文風 伏筆 目前選取章節 上一章 人物關係 地圖 世界設定 人物資料 必要人物 正典鎖定")),
              QStringList({"正典人物／設定", "人物資料", "人物資料", "世界觀／物品", "地圖／地點", "人物關係",
                           "上一章／事件索引", "目前章節", "伏筆資料", "文風資料庫", "核准研究資料", "狀態／時間線"}));
    EXPECT_EQ(AIQualityTracker::detect_engines(
                  QStringLiteral("分析分類 一致性 文風 伏筆 場景 Planning 正典鎖定 證據包 智慧調度")),
              QStringList({"智慧調度引擎", "精簡證據包", "正典鎖定引擎", "故事骨架引擎", "場景寫作引擎", "伏筆引擎",
                           "文風修整引擎", "一致性引擎", "文章分析引擎"}));
    // Case-sensitive here too: lowercase "planning" finds no engine.
    EXPECT_TRUE(AIQualityTracker::detect_engines(QStringLiteral("planning")).isEmpty());
}

// A status line of ASCII digits and commas between the marker word and the count word gives the
// number, any whitespace allowed around it; a line without digits is skipped for a later one, and
// only then are code points counted after the first chapter-evidence marker.
TEST(AIQualityTrackerStatic, ContextCharsReadsTheStatusLineOrCountsAfterTheMarker) {
    const struct {
        QString prompt;
        qint64 expected;
    } cases[] = {
        {QStringLiteral("證據包 12,345 字"), 12345},
        {QStringLiteral("前文證據包12字"), 12},
        {QStringLiteral("證據包\u3000\n3\t字"), 3},
        {QStringLiteral("證據包 ,,, 字；後來證據包 7 字"), 7},
        {QStringLiteral("證據包 ,,, 字\n【本章必要資料／證據包】甲乙𠀋"), 3},
        {QStringLiteral("【本章必要資料／證據包】甲乙【本章必要資料／證據包】"), 14},
        {QStringLiteral("證據包 １２ 字"), 0},
        {QStringLiteral("證據包 12 個字"), 0},
        {QStringLiteral("沒有證據"), 0},
        {QString(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AIQualityTracker::context_chars(c.prompt), c.expected) << c.prompt.toStdString();
}

// After a bearer or api-key spelling, joined by nothing, one hyphen, underscore or space,
// case-insensitive, the separator and value up to the next whitespace become "=[已隱藏]"; the result
// is then cut to 500 code points.
TEST(AIQualityTrackerStatic, MaskingHidesValuesAfterKeyWordsAndCutsTo500Characters) {
    const struct {
        QString error;
        QString expected;
    } cases[] = {
        {QStringLiteral("401: Bearer abc.def-123 rejected"), QStringLiteral("401: Bearer=[已隱藏] rejected")},
        {QStringLiteral("bad api_key: sk-123 given"), QStringLiteral("bad api_key=[已隱藏] given")},
        {QStringLiteral("API-KEY=xyz"), QStringLiteral("API-KEY=[已隱藏]")},
        {QStringLiteral("Api Key :  xyz"), QStringLiteral("Api Key=[已隱藏]")},
        {QStringLiteral("apikey xyz, bearer:abc"), QStringLiteral("apikey=[已隱藏] bearer=[已隱藏]")},
        {QStringLiteral("api__key: x"), QStringLiteral("api__key: x")},
        {QStringLiteral("連線逾時"), QStringLiteral("連線逾時")},
        {QString(600, QLatin1Char('a')), QString(500, QLatin1Char('a'))},
        {QStringLiteral("𠀋").repeated(501), QStringLiteral("𠀋").repeated(500)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AIQualityTracker::mask_error(c.error), c.expected) << c.error.left(60).toStdString();
}

// A redactor set by the owner of a known key is applied to error texts before storage.
TEST_F(AIQualityTrackerTest, KnownKeysNeverReachTheLog) {
    const QString key = QStringLiteral("sk-live-4f9a8b7c6d5e");
    tracker.set_redactor([key](const QString& text) {
        return QString(text).replace(key, QStringLiteral("[API Key 已隱藏]"));
    });
    const QString errors[] = {
        QStringLiteral("Incorrect API key provided: ") + key + QStringLiteral(". You can find your key..."),
        QStringLiteral("token ") + key,
        // The key straddles the 500-character cut: no piece of it may survive.
        QString(490, QLatin1Char('x')) + key,
    };
    for (const QString& error : errors) {
        EXPECT_THROW(tracker.execute(QStringLiteral("x"), [&]() -> QString { throw RuntimeError(error); }), RuntimeError);
    }
    const QList<AIQualityRecord> records = repository->load_all();
    ASSERT_EQ(records.size(), 3);
    // The built-in mask hides the word after "API key" and the redactor replaces the key itself.
    EXPECT_EQ(records[2].error(),
              QStringLiteral("Incorrect API key=[已隱藏] [API Key 已隱藏]. You can find your key..."));
    EXPECT_EQ(records[1].error(), QStringLiteral("token [API Key 已隱藏]"));
    // text::length counts code points; 490 plus the 13-character replacement is cut back to 500.
    EXPECT_EQ(text::length(records[0].error()), 500);
    const QString stored = stored_text();
    EXPECT_FALSE(stored.contains(QStringLiteral("sk-live"))) << stored.toStdString();
    EXPECT_FALSE(stored.contains(QStringLiteral("4f9a8b"))) << stored.toStdString();
}

// A regular file named data blocks the store folder, so every write fails while answers still
// return and errors still propagate; no record means no signal.
TEST_F(AIQualityTrackerTest, AStoreThatCannotBeWrittenLosesOnlyTheRecord) {
    testenv::write_file(book.file(QStringLiteral("data")), "not a folder");
    QSignalSpy spy(&tracker, &AIQualityTracker::record_added);
    EXPECT_EQ(tracker.execute(QStringLiteral("續寫"), [] { return QStringLiteral("作者的答案"); }),
              QStringLiteral("作者的答案"));
    EXPECT_THROW(tracker.execute(QStringLiteral("x"), []() -> QString { throw GenerationCancelledError(QStringLiteral("AI 回答已停止")); }),
                 GenerationCancelledError);
    // A redactor that fails cannot be trusted with the error text: that record is dropped too.
    tracker.set_redactor([](const QString&) -> QString { throw RuntimeError(QStringLiteral("壞了")); });
    EXPECT_THROW(tracker.execute(QStringLiteral("x"), []() -> QString { throw ValueError(QStringLiteral("錯")); }), ValueError);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(path));
}

// Emission happens on the worker thread; a receiver owned by the GUI thread gets the signal
// through a queued connection.
TEST_F(AIQualityTrackerTest, RecordAddedFromAWorkerReachesTheGuiThreadQueued) {
    QObject receiver;
    QString received_id;
    QThread* received_on = nullptr;
    QObject::connect(&tracker, &AIQualityTracker::record_added, &receiver, [&](const QString& id) {
        received_id = id;
        received_on = QThread::currentThread();
    });
    // A direct spy counts on the emitting thread, so it already holds the emission when the worker
    // finishes.
    QSignalSpy spy(&tracker, &AIQualityTracker::record_added);
    QThread* worker_thread = nullptr;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        worker_thread = QThread::currentThread();
        tracker.execute(QStringLiteral("續寫"), [] { return QStringLiteral("答"); });
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    EXPECT_EQ(spy.count(), 1);  // emitted on the worker
    // qWaitFor runs the event loop so the queued call can be delivered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received_id.isEmpty(); }, 5000));
    EXPECT_EQ(received_on, QThread::currentThread());
    EXPECT_NE(received_on, worker_thread);
    EXPECT_EQ(received_id, only_record().record_id());
}
