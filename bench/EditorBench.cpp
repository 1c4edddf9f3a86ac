// Typing into a note of 100,000 characters and one formatting edit on it, each measured with the
// field's layout and the paint that the change asks for (the event loop's turn after it).
#include "screens/editor/EditorTextField.h"
#include "screens/editor/EntryEditorScreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

QString noteOf(int length) {
    QString text;
    for (int i = 0; text.size() < length; ++i)
        text +=
            QStringLiteral("Line %1 of a long note, with enough words in it to wrap on a narrow window.\n")
                .arg(i);
    return text.left(length);
}

struct OpenEditor {
    std::unique_ptr<EntryEditorScreen> screen;
    EditorTextField* field;

    explicit OpenEditor(int length) {
        screen = std::make_unique<EntryEditorScreen>(std::nullopt, QStringList{}, noteOf(length));
        screen->resize(1280, 800);
        screen->show();
        field = screen->textField();
        QTextCursor c = field->textCursor();
        c.setPosition(length / 2);
        field->setTextCursor(c);
        field->setFocus();
        // The document is laid out in steps on the event loop after it is set; let that finish.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

// The slowest and the 99th percentile of the single edits, beside the mean Google Benchmark gives.
void report(benchmark::State& state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["worst_ms"] = ms.back();
}

} // namespace

static void BM_EditorKeystroke(benchmark::State& state) {
    OpenEditor editor(int(state.range(0)));
    std::vector<double> ms;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        QTest::keyClick(editor.field, Qt::Key_A);
        QApplication::processEvents();
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    report(state, std::move(ms));
}
// The short note shows what the length adds.
BENCHMARK(BM_EditorKeystroke)->Unit(benchmark::kMillisecond)->Iterations(200)->Arg(100000)->Arg(1000);

static void BM_EditorFormatEdit(benchmark::State& state) {
    OpenEditor editor(int(state.range(0)));
    std::vector<double> ms;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        editor.screen->controller()->format(EntryEditorController::Format::bold);
        QApplication::processEvents();
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    report(state, std::move(ms));
}
BENCHMARK(BM_EditorFormatEdit)->Unit(benchmark::kMillisecond)->Iterations(100)->Arg(100000)->Arg(1000);
