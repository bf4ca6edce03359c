// The folders of src/ form layers: an include goes down the layers or stays inside its own
// layer, and the folders never reach each other in a cycle. A new folder must be given a layer.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Top to bottom. Folders of one layer may include each other as long as no cycle forms.
const std::vector<std::vector<std::string>> kLayers = {
    {"app"},  // the controller that starts and wires the application
    {"ui"},   // every widget
    {"automation", "capture", "credentials", "delivery", "diagnostics", "engines", "hotkeys", "providers", "updates",
     "voice"},                                 // services
    {"history", "settings", "transcription"},  // the model every layer uses
    {"platform"},                              // the platform layer and its Linux backends
};

struct Arrow {
    std::string from;
    std::string to;
    bool operator<(const Arrow& other) const { return std::tie(from, to) < std::tie(other.from, other.to); }
};

struct FolderGraph {
    std::set<std::string> folders;
    std::map<Arrow, std::vector<std::string>> arrows;  // arrow → "file:line" of each include
};

// The arrows between the top-level folders of `root`, from every quoted include that names one.
FolderGraph scan(const QString& root) {
    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s+"([^/"]+)/)"));
    FolderGraph graph;
    const QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& folder : folders) graph.folders.insert(folder.toStdString());
    for (const QString& folder : folders) {
        QDirIterator files(root + QLatin1Char('/') + folder, {"*.h", "*.hpp", "*.cpp", "*.cc"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
            int lineNumber = 0;
            while (!file.atEnd()) {
                const QString line = QString::fromUtf8(file.readLine());
                ++lineNumber;
                const QRegularExpressionMatch match = include.match(line);
                if (!match.hasMatch()) continue;
                const std::string target = match.captured(1).toStdString();
                if (target == folder.toStdString() || !graph.folders.count(target)) continue;
                graph.arrows[{folder.toStdString(), target}].push_back(
                    QDir(root).relativeFilePath(path).toStdString() + ":" + std::to_string(lineNumber));
            }
        }
    }
    return graph;
}

std::optional<size_t> layerOf(const std::string& folder) {
    for (size_t layer = 0; layer < kLayers.size(); ++layer)
        for (const std::string& member : kLayers[layer])
            if (member == folder) return layer;
    return std::nullopt;
}

std::vector<std::string> foldersWithoutLayer(const FolderGraph& graph) {
    std::vector<std::string> missing;
    for (const std::string& folder : graph.folders)
        if (!layerOf(folder)) missing.push_back(folder);
    return missing;
}

// "from -> to (first include)" for each arrow that goes up the layers.
std::vector<std::string> upwardArrows(const FolderGraph& graph) {
    std::vector<std::string> upward;
    for (const auto& [arrow, places] : graph.arrows) {
        const std::optional<size_t> from = layerOf(arrow.from);
        const std::optional<size_t> to = layerOf(arrow.to);
        if (from && to && *to < *from) upward.push_back(arrow.from + " -> " + arrow.to + " (" + places.front() + ")");
    }
    return upward;
}

// One cycle among the folders as "a -> b -> a", or none.
std::optional<std::string> findCycle(const FolderGraph& graph) {
    std::map<std::string, int> state;  // 0 unvisited, 1 on the current path, 2 done
    std::vector<std::string> path;
    std::optional<std::string> cycle;
    std::function<void(const std::string&)> visit = [&](const std::string& folder) {
        state[folder] = 1;
        path.push_back(folder);
        for (const auto& [arrow, places] : graph.arrows) {
            if (cycle || arrow.from != folder) continue;
            if (state[arrow.to] == 1) {
                std::string text;
                for (auto it = std::find(path.begin(), path.end(), arrow.to); it != path.end(); ++it)
                    text += *it + " -> ";
                cycle = text + arrow.to;
            } else if (state[arrow.to] == 0) {
                visit(arrow.to);
            }
        }
        path.pop_back();
        state[folder] = 2;
    };
    for (const std::string& folder : graph.folders)
        if (!cycle && state[folder] == 0) visit(folder);
    return cycle;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += "\n  " + item;
    return text;
}

void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(FolderLayers, SourceFoldersIncludeDownwardOnlyAndFormNoCycle) {
    const FolderGraph graph = scan(QStringLiteral(VELLICOR_SOURCE_DIR "/src"));
    ASSERT_TRUE(graph.folders.count("app") && graph.folders.count("platform")) << "src/ was not found";
    EXPECT_TRUE(foldersWithoutLayer(graph).empty())
        << "give these folders of src/ a layer in kLayers:" << joined(foldersWithoutLayer(graph));
    EXPECT_TRUE(upwardArrows(graph).empty()) << "includes that go up the layers:" << joined(upwardArrows(graph));
    const std::optional<std::string> cycle = findCycle(graph);
    EXPECT_FALSE(cycle) << "folders that include each other: " << cycle.value_or("");
}

TEST(FolderLayers, ReportsAnUpwardIncludeACycleAndAFolderWithoutLayer) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    writeFile(root.filePath("ui/View.cpp"), "#include \"ui/View.h\"\n#include \"app/AppDelegate.h\"\n");
    writeFile(root.filePath("app/AppDelegate.h"), "#include \"platform/Log.h\"\n");
    writeFile(root.filePath("engines/Client.cpp"), "#include \"credentials/Store.h\"\n");
    writeFile(root.filePath("credentials/Store.cpp"), "  #  include \"engines/Client.h\"\n");
    writeFile(root.filePath("platform/Log.h"), "#include <QString>\n#include \"Log.h\"\n");
    writeFile(root.filePath("scratch/Note.cpp"), "#include \"platform/Log.h\"\n");

    const FolderGraph graph = scan(root.path());
    EXPECT_EQ(foldersWithoutLayer(graph), std::vector<std::string>{"scratch"});
    EXPECT_EQ(upwardArrows(graph), std::vector<std::string>{"ui -> app (ui/View.cpp:2)"});
    const std::optional<std::string> cycle = findCycle(graph);
    ASSERT_TRUE(cycle);
    EXPECT_EQ(*cycle, "credentials -> engines -> credentials");
}

}  // namespace
