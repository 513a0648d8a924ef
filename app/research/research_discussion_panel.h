#pragma once
// The research page of the AI workspace, three tabs: searching and approving web sources, the plot
// discussion, and the library of approved references. An approval's write (in the background)
// keeps the library tab from switching and deleting; once it has ended the library tab shows the
// library as written, the approved texts go to the discussion and, unless the discussion is
// answering, a discussion of the new material starts at once.
#include <QString>
#include <QWidget>

#include <memory>

class NovelProvider;
class NovelResearchService;
class PlotDiscussionPanel;
class QTabWidget;
class ResearchLibraryPanel;
class ResearchPanel;
class ResearchReferenceRepository;

template <typename Value>
class StoreSnapshot;
struct NovelDocument;

class ResearchDiscussionPanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString DEFAULT_ANALYSIS_REQUEST = QStringLiteral(
        "請整理剛核准的網路資料，區分可確認事實、來源主張、可能誤差與尚待查核之處，再提出可安全用於這本小說的創作方向。");

    // `repository` is the shared library store; `service` (tests) replaces the public services.
    ResearchDiscussionPanel(const QString& project_root, std::shared_ptr<ResearchReferenceRepository> repository,
                            std::shared_ptr<NovelProvider> provider = nullptr, QWidget* parent = nullptr,
                            std::shared_ptr<const NovelResearchService> service = {},
                            std::shared_ptr<StoreSnapshot<NovelDocument>> novel = {});

    // The discussion's chapter list, refilled from novel.json.
    void refresh_chapters();
    // A search, an approval's write or a discussion call runs.
    bool is_busy() const;

    ResearchPanel* research_panel() const { return research_panel_; }
    PlotDiscussionPanel* discussion_panel() const { return discussion_panel_; }
    ResearchLibraryPanel* library_panel() const { return library_panel_; }
    QTabWidget* pages() const { return pages_; }

private:
    void hand_over(const QString& context);

    QTabWidget* pages_ = nullptr;
    ResearchPanel* research_panel_ = nullptr;
    PlotDiscussionPanel* discussion_panel_ = nullptr;
    ResearchLibraryPanel* library_panel_ = nullptr;
};
