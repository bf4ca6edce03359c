// The folders of src/ and their sub-folders form layers: an include goes down the layers or
// stays inside its own folder, between top folders and between sub-folders alike, and no
// folders reach each other in a cycle. Every include that names a file of the tree counts,
// however it is written: "ui/controls/X.h", <ui/controls/X.h> or "../controls/X.h". A new
// folder or sub-folder must be given a layer.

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
#include <utility>
#include <vector>

namespace {

// Top folders, top to bottom. Folders of one layer may include each other as long as no
// cycle forms.
const std::vector<std::vector<std::string>> kLayers = {
    {"app"},  // the controller that starts and wires the application
    {"ui"},   // every widget
    {"automation", "capture", "credentials", "delivery", "diagnostics", "engines", "hotkeys", "providers", "updates",
     "voice"},                                 // services
    {"history", "settings", "transcription"},  // the model every layer uses
    {"platform"},                              // the platform layer and its Linux backends
};

// The sub-folders of a top folder, top to bottom, by the path below src/; the top folder's
// own files are the folder itself. A top folder missing here may have no sub-folder.
const std::map<std::string, std::vector<std::vector<std::string>>> kSubLayers = {
    {"ui",
     {
         {"ui/preferences"},                                                // the window that assembles the views
         {"ui/credentials", "ui/diagnostics", "ui/engines", "ui/hotkeys"},  // the views
         {"ui/controls"},                                                   // controls and styles every view shares
     }},
    {"engines", {{"engines/cloud", "engines/local"}}},
    {"platform",
     {
         {"platform/linux"},  // the Linux backends, and the choice of backend for each role
         {"platform"},        // the interfaces, which never include their backends
     }},
};

struct Arrow {
    std::string from;
    std::string to;
    bool operator<(const Arrow& other) const { return std::tie(from, to) < std::tie(other.from, other.to); }
};

struct FolderGraph {
    int depth = 1;  // how many folder names make a folder
    std::set<std::string> folders;
    std::map<Arrow, std::vector<std::string>> arrows;  // arrow → "file:line" of each include
};

// The folder of a file given by its path below the root: its first `depth` folder names.
std::string folderOf(const QString& file, int depth) {
    const QString folder = QFileInfo(file).path();
    if (folder == QLatin1String(".")) return {};
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.mid(0, depth).join(QLatin1Char('/')).toStdString();
}

// The file of the tree an include names, as the compiler finds it: a quoted name next to the
// including file first, then below the root, where an angle-bracket name is only looked for.
// Empty when the include names no file of the tree (a library's header).
QString includedFile(const QSet<QString>& files, const QString& includer, const QString& written, bool quoted) {
    QStringList candidates;
    if (quoted) candidates << QDir::cleanPath(QFileInfo(includer).path() + QLatin1Char('/') + written);
    candidates << QDir::cleanPath(written);
    for (const QString& candidate : candidates)
        if (files.contains(candidate)) return candidate;
    return {};
}

// The arrows between the folders of `root` cut to `depth` names, from every include that
// names a file of another folder.
FolderGraph scan(const QString& root, int depth) {
    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*(["<])([^">]+)[">])"));
    const QDir rootDir(root);
    QSet<QString> files;
    QDirIterator walk(root, {"*.h", "*.hpp", "*.cpp", "*.cc"}, QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext()) files.insert(rootDir.relativeFilePath(walk.next()));

    FolderGraph graph;
    graph.depth = depth;
    for (const QString& file : files) {
        const std::string here = folderOf(file, depth);
        if (here.empty()) continue;  // files directly in the root (main.cpp) stand above every folder
        graph.folders.insert(here);
        QFile source(rootDir.filePath(file));
        if (!source.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
        int lineNumber = 0;
        while (!source.atEnd()) {
            const QString line = QString::fromUtf8(source.readLine());
            ++lineNumber;
            const QRegularExpressionMatch match = include.match(line);
            if (!match.hasMatch()) continue;
            const QString target =
                includedFile(files, file, match.captured(2), match.captured(1) == QLatin1String("\""));
            if (target.isEmpty()) continue;
            const std::string there = folderOf(target, depth);
            if (there.empty() || there == here) continue;
            graph.arrows[{here, there}].push_back(file.toStdString() + ":" + std::to_string(lineNumber));
        }
    }
    for (auto& [arrow, places] : graph.arrows) std::sort(places.begin(), places.end());
    return graph;
}

std::string topFolderOf(const std::string& folder) { return folder.substr(0, folder.find('/')); }

std::optional<size_t> indexIn(const std::vector<std::vector<std::string>>& layers, const std::string& folder) {
    for (size_t layer = 0; layer < layers.size(); ++layer)
        if (std::count(layers[layer].begin(), layers[layer].end(), folder)) return layer;
    return std::nullopt;
}

// The layer of a top folder, and of a sub-folder inside its top folder.
std::optional<std::pair<size_t, size_t>> layerOf(const std::string& folder, int depth) {
    const std::string top = topFolderOf(folder);
    const std::optional<size_t> topLayer = indexIn(kLayers, top);
    if (!topLayer) return std::nullopt;
    if (depth == 1) return std::pair{*topLayer, size_t{0}};
    const auto subLayers = kSubLayers.find(top);
    if (subLayers == kSubLayers.end()) {
        if (folder != top) return std::nullopt;
        return std::pair{*topLayer, size_t{0}};
    }
    const std::optional<size_t> subLayer = indexIn(subLayers->second, folder);
    if (!subLayer) return std::nullopt;
    return std::pair{*topLayer, *subLayer};
}

std::vector<std::string> foldersWithoutLayer(const FolderGraph& graph) {
    std::vector<std::string> missing;
    for (const std::string& folder : graph.folders)
        if (!layerOf(folder, graph.depth)) missing.push_back(folder);
    return missing;
}

// "from -> to (first include)" for each arrow that goes up the layers: to a higher top folder,
// or to a higher sub-folder of the same top folder.
std::vector<std::string> upwardArrows(const FolderGraph& graph) {
    std::vector<std::string> upward;
    for (const auto& [arrow, places] : graph.arrows) {
        const auto from = layerOf(arrow.from, graph.depth);
        const auto to = layerOf(arrow.to, graph.depth);
        if (!from || !to) continue;
        const bool up = from->first != to->first ? to->first < from->first
                                                   : topFolderOf(arrow.from) == topFolderOf(arrow.to) &&
                                                         to->second < from->second;
        if (up) upward.push_back(arrow.from + " -> " + arrow.to + " (" + places.front() + ")");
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

TEST(FolderLayers, SourceFoldersAndSubFoldersIncludeDownwardOnlyAndFormNoCycle) {
    for (const int depth : {1, 2}) {
        SCOPED_TRACE("folders cut to " + std::to_string(depth) + " names");
        const FolderGraph graph = scan(QStringLiteral(VELLICOR_SOURCE_DIR "/src"), depth);
        ASSERT_TRUE(graph.folders.count("app") && graph.folders.count("platform")) << "src/ was not found";
        EXPECT_TRUE(foldersWithoutLayer(graph).empty())
            << "give these folders of src/ a layer in kLayers or kSubLayers:" << joined(foldersWithoutLayer(graph));
        EXPECT_TRUE(upwardArrows(graph).empty()) << "includes that go up the layers:" << joined(upwardArrows(graph));
        const std::optional<std::string> cycle = findCycle(graph);
        EXPECT_FALSE(cycle) << "folders that include each other: " << cycle.value_or("");
    }
    // The scan reaches the sub-folders: the views include the shared controls below them.
    EXPECT_TRUE(scan(QStringLiteral(VELLICOR_SOURCE_DIR "/src"), 2).arrows.count({"ui/preferences", "ui/controls"}));
}

// A small tree that keeps the layers, each case adding one file to it.
const std::vector<std::pair<const char*, QByteArray>> kCleanTree = {
    {"app/Main.cpp", "#include \"ui/preferences/Window.h\"\n"},
    {"ui/preferences/Window.h", ""},
    {"ui/preferences/Window.cpp",
     "#include \"Window.h\"\n#include <ui/diagnostics/Health.h>\n#include \"../controls/Style.h\"\n#include <QWidget>\n"},
    {"ui/diagnostics/Health.h", ""},
    {"ui/engines/Models.h", ""},
    {"ui/controls/Style.h", "#include \"platform/Log.h\"\n"},
    {"history/Record.h", "#include <platform/Log.h>\n"},
    {"platform/Log.h", "#include <QString>\n"},
    {"platform/linux/JournalLog.cpp", "#include \"../Log.h\"\n#include \"platform/Log.h\"\n"},
    {"main.cpp", "#include \"app/Main.cpp\"\n"},
};

struct LayerCase {
    const char* name;
    std::vector<std::pair<const char*, QByteArray>> added;
    std::vector<std::string> upward;
    std::optional<std::string> cycle;
    std::vector<std::string> withoutLayer;
};

TEST(FolderLayers, ReportsEveryUpwardIncludeAndCycleHoweverItIsWritten) {
    const std::vector<LayerCase> cases = {
        {"clean tree", {}, {}, std::nullopt, {}},
        {"quoted include up into a view",
         {{"ui/controls/Button.cpp", "#include \"ui/diagnostics/Health.h\"\n"}},
         {"ui/controls -> ui/diagnostics (ui/controls/Button.cpp:1)"},
         std::nullopt,
         {}},
        {"quoted include of a backend from its interface",
         {{"platform/Role.cpp", "#include \"platform/linux/JournalLog.h\"\n"},
          {"platform/linux/JournalLog.h", ""}},
         {"platform -> platform/linux (platform/Role.cpp:1)"},
         "platform -> platform/linux -> platform",
         {}},
        {"angle-bracket include up the top folders",
         {{"history/Record.cpp", "#include <QString>\n#include <ui/controls/Style.h>\n"}},
         {"history -> ui/controls (history/Record.cpp:2)"},
         std::nullopt,
         {}},
        {"relative include up into a sibling sub-folder",
         {{"ui/controls/Label.cpp", "#include \"Style.h\"\n#include \"../engines/Models.h\"\n"}},
         {"ui/controls -> ui/engines (ui/controls/Label.cpp:2)"},
         std::nullopt,
         {}},
        {"cycle between sub-folders of one layer",
         {{"ui/engines/Models.cpp", "  #  include \"ui/diagnostics/Health.h\"\n"},
          {"ui/diagnostics/Health.cpp", "#include <ui/engines/Models.h>\n"}},
         {},
         "ui/diagnostics -> ui/engines -> ui/diagnostics",
         {}},
        {"folder and sub-folder without a layer",
         {{"ui/scratch/Note.cpp", "#include \"ui/controls/Style.h\"\n"}, {"scratch/Note.cpp", "#include \"app/Main.cpp\"\n"}},
         {},
         std::nullopt,
         {"scratch", "ui/scratch"}},
    };
    for (const LayerCase& layerCase : cases) {
        SCOPED_TRACE(layerCase.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        for (const auto& [path, text] : kCleanTree) writeFile(root.filePath(QString::fromLatin1(path)), text);
        for (const auto& [path, text] : layerCase.added) writeFile(root.filePath(QString::fromLatin1(path)), text);

        const FolderGraph graph = scan(root.path(), 2);
        EXPECT_EQ(foldersWithoutLayer(graph), layerCase.withoutLayer);
        EXPECT_EQ(upwardArrows(graph), layerCase.upward);
        EXPECT_EQ(findCycle(graph), layerCase.cycle);
    }
}

}  // namespace
