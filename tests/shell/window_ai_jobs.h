#pragma once
// A window whose AI calls go to a fake local model server, and a job that holds the window busy.
#include "app/book_ui.h"
#include "app/main_window.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/story_design/story_analysis_dialog.h"
#include "app/story_design/story_design_panel.h"
#include "tests/support/fake_http_server.h"

#include <QPushButton>

#include <gtest/gtest.h>

// The window's provider becomes the local model at the server's /api/generate.
inline void use_fake_local_model(MainWindow& window, const FakeHttpServer& server) {
    AIConfigureRequest request;
    request.mode = QStringLiteral("local");
    request.ollama_endpoint = server.url(QStringLiteral("/api/generate"));
    request.ollama_model = QStringLiteral("qwen2.5:7b");
    window.ai_provider_manager()->configure(request);
}

// Starts the story design's deep analysis of the author's own chapters on a model that answers only
// after a minute, so that the page stays busy until its stop button is pressed. Returns the page.
inline StoryDesignPanel* hold_story_design_analysis(MainWindow& window, FakeHttpServer& server) {
    FakeReply slow = FakeReply::json(R"({"response": "{}", "done": true})");
    slow.delay_ms = 60000;
    server.route("POST", "/api/generate", slow);
    use_fake_local_model(window, server);
    StoryDesignPanel* page = window.book_ui().story_design_panel;
    // Its buttons are reached on the page, which reads the design when shown.
    EXPECT_TRUE(window._navigate_to(page));
    // The scope, then "交給 AI 深度分析後收錄", then the evidence handed on.
    page->on_analysis_dialog_shown = [](QDialog* dialog) {
        if (auto* result = dynamic_cast<FastAnalysisResultDialog*>(dialog)) result->deep_analysis_button->click();
        else dialog->accept();
    };
    page->fast_own_button->click();
    EXPECT_TRUE(page->is_busy());
    return page;
}
