// The context resolver over arbitrary UTF-16 (lone surrogates included) and arbitrary marker
// positions, with a small cast whose names nest and overlap. Crashes, hangs, names that are no
// character, repeated names, a settled actor that is not among its candidates, an unknown label
// and a history longer than its limit are faults; so is any difference between the names found
// and a plain search that takes each token, longest first, at its first occurrence clear of the
// spans already taken.
#include "app/common/text.h"
#include "app/manuscript_analysis/narrative_context_resolver.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const NarrativeContextResolver& cast_resolver() {
    static const NarrativeContextResolver resolver([] {
        QList<Character> cast;
        for (const auto& [name, alias, gender] : {
                 std::tuple{u"王小明", u"小明、阿明", u"男"}, std::tuple{u"小明", u"明明", u""},
                 std::tuple{u"蘇雪", u"雪兒 阿雪", u"女"}, std::tuple{u"李王", u"😀王", u"female"},
             }) {
            Character::Init init{.name = QString::fromUtf16(name), .alias = QString::fromUtf16(alias)};
            init.custom_fields = {{QStringLiteral("性別"), QString::fromUtf16(gender)}};
            cast.append(Character(init));
        }
        return cast;
    }());
    return resolver;
}

// The names a plain search finds, by the rule characters_in_text keeps.
QStringList plain_search(const NarrativeContextResolver& resolver, const QString& subject) {
    QStringList tokens = resolver.tokens();
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const QString& a, const QString& b) { return text::length(a) > text::length(b); });
    const qsizetype length = text::length(subject);
    std::vector<bool> taken(std::size_t(length), false);
    QStringList names;
    for (const QString& token : tokens) {
        const qsizetype token_length = text::length(token);
        for (qsizetype start = 0; start + token_length <= length; ++start) {
            if (text::mid(subject, start, token_length) != token) continue;
            if (std::find(taken.begin() + start, taken.begin() + start + token_length, true) !=
                taken.begin() + start + token_length)
                continue;
            std::fill(taken.begin() + start, taken.begin() + start + token_length, true);
            if (!names.contains(resolver.name_of_token(token))) names.append(resolver.name_of_token(token));
            break;
        }
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    int16_t raw[2];
    std::memcpy(raw, data, sizeof raw);
    QString subject(qsizetype((size - 4) / 2), Qt::Uninitialized);
    std::memcpy(subject.data(), data + 4, size_t(subject.size()) * 2);

    NarrativeContextResolver resolver = cast_resolver();
    const QStringList stated = resolver.characters_in_text(subject);
    check(stated == plain_search(resolver, subject));

    for (const QString& name : stated) resolver.remember(raw[1], name);
    resolver.remember(raw[1] / 2, subject);
    check(resolver.history().size() <= std::size_t(NarrativeContextResolver::HISTORY_LIMIT));

    const ActorResolution owner = resolver.resolve_near_marker(subject, raw[0], stated, raw[1]);
    check(owner.confidence() == QStringLiteral("高") || owner.confidence() == QStringLiteral("中") ||
          owner.confidence() == QStringLiteral("低"));
    check(owner.actor_name().isEmpty() || owner.candidates().isEmpty() || owner.candidates().contains(owner.actor_name()));
    const ActorResolution direct = resolver.resolve(subject, stated, raw[1]);
    check(!direct.reason().isEmpty());
    return 0;
}
