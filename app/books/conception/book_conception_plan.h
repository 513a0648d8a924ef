#pragma once
// What the author conceived for a new book before it exists: its name, eight texts of the story
// blueprint and five row texts (characters, items, factions, locations, chapter outline), each row
// a line whose fields are separated by "｜" or "|". Immutable; the texts are kept as given (the
// conception dialog trims the first nine and passes the row texts as typed).
#include <QString>

class BookConceptionPlan {
public:
    struct Fields {
        QString book_name{};
        QString genre{};
        QString target_reader{};
        QString premise{};
        QString theme{};
        QString core_conflict{};
        QString opening{};
        QString climax{};
        QString ending{};
        QString characters_text{};
        QString items_text{};
        QString factions_text{};
        QString locations_text{};
        QString outline_text{};

        bool operator==(const Fields& other) const = default;
    };

    explicit BookConceptionPlan(Fields fields) : f_(std::move(fields)) {}

    const QString& book_name() const { return f_.book_name; }
    const QString& genre() const { return f_.genre; }
    const QString& target_reader() const { return f_.target_reader; }
    const QString& premise() const { return f_.premise; }
    const QString& theme() const { return f_.theme; }
    const QString& core_conflict() const { return f_.core_conflict; }
    const QString& opening() const { return f_.opening; }
    const QString& climax() const { return f_.climax; }
    const QString& ending() const { return f_.ending; }
    const QString& characters_text() const { return f_.characters_text; }
    const QString& items_text() const { return f_.items_text; }
    const QString& factions_text() const { return f_.factions_text; }
    const QString& locations_text() const { return f_.locations_text; }
    const QString& outline_text() const { return f_.outline_text; }
    const Fields& fields() const { return f_; }

    bool operator==(const BookConceptionPlan& other) const = default;

private:
    Fields f_;
};
