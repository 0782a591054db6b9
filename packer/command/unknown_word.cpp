#include "packer/command/unknown_word.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

// The edits (a letter put in, left out, changed, or two swapped) that
// make `a` into `b`.
static size_t editDistance(const std::string &a, const std::string &b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++)
        for (size_t j = 0; j <= b.size(); j++) {
            if (i == 0 || j == 0) {
                d[i][j] = i + j;
                continue;
            }
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// " (did you mean 'X'?)" for the one of `names` nearest to `given`, when
// it is near enough to be a slip: one edit, two in a name of five letters
// or more ("--lvl" for "--level"), none in a one-letter name; "" otherwise.
static std::string didYouMean(const std::string &given, const std::vector<std::string> &names)
{
    std::string nearest;
    size_t best = SIZE_MAX;
    for (const std::string &name : names) {
        size_t letters = name.size() - std::min(name.find_first_not_of('-'), name.size());
        size_t distance = editDistance(given, name);
        if (letters >= 3 && distance <= (letters >= 5 ? 2u : 1u) && distance < best) {
            best = distance;
            nearest = name;
        }
    }
    return nearest.empty() ? "" : " (did you mean '" + nearest + "'?)";
}

static std::vector<std::string> optionNames(const CLI::App &command)
{
    std::vector<std::string> names;
    for (const CLI::Option *option : command.get_options()) {
        for (const std::string &name : option->get_lnames())
            names.push_back("--" + name);
        for (const std::string &name : option->get_snames())
            names.push_back("-" + name);
    }
    return names;
}

std::string unknownWordProblem(const CLI::App &app, int argc, char **argv)
{
    const CLI::App *command = &app;
    std::vector<std::string> commands;
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        commands.push_back(sub->get_name());
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        if (word == "--")
            break;
        if (word.size() > 1 && word[0] == '-') {
            std::string name = word.substr(0, word.find('='));
            const CLI::Option *option = command->get_option_no_throw(name);
            if (option == nullptr) {
                std::string owner = command == &app ? "" : " for " + command->get_name();
                std::string hint = didYouMean(name, optionNames(*command));
                if (hint.empty() && command == &app) {
                    std::string list;
                    for (size_t k = 0; k < commands.size(); k++)
                        list += (k == 0 ? "" : k + 1 == commands.size() ? " or " : ", ") + commands[k];
                    hint = " (a command comes first: " + list + ")";
                } else if (hint.empty()) {
                    hint = " (onefile " + command->get_name() + " --help lists them)";
                }
                return "unknown option '" + name + "'" + owner + hint;
            }
            // The value it takes is the next word, unless given with '='.
            if (option->get_items_expected_min() > 0 && name.size() == word.size())
                i++;
            continue;
        }
        if (command == &app) {
            const CLI::App *sub = nullptr;
            for (const CLI::App *candidate : app.get_subcommands([](const CLI::App *) { return true; }))
                if (candidate->get_name() == word)
                    sub = candidate;
            if (sub == nullptr)
                return "unknown command '" + word + "'" + didYouMean(word, commands);
            command = sub;
        }
    }
    return "";
}
