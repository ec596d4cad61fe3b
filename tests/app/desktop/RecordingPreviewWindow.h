#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/QuickLookPreviewController.h"

namespace fetchwell::test {

// Our own preview window as a recording stand-in: each show, switch and close, and whether it is
// showing. The log outlives the window, which the controller owns.
struct RecordingPreviewWindow : PreviewSurface {
    struct Log {
        std::vector<std::string> events;
        bool visible = false;
    };
    explicit RecordingPreviewWindow(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    bool show(const std::filesystem::path& file, bool bringToFront) override {
        log_->events.push_back((bringToFront ? "show " : "switch ") + file.filename().string());
        log_->visible = true;
        return true;
    }
    void close() override {
        log_->events.push_back("close");
        log_->visible = false;
    }
    bool isVisible() const override { return log_->visible; }
    std::shared_ptr<Log> log_;
};

}  // namespace fetchwell::test
