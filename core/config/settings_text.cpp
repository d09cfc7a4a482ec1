#include "core/config/settings_text.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <locale>
#include <sstream>

namespace cfg {
namespace {

// The parsers report the file they read; reading from memory they know none, so the message is rebuilt with
// the settings file's name.
std::string describe(const boost::property_tree::file_parser_error& e, const std::string& fileName) {
    return boost::property_tree::file_parser_error(e.message(), fileName, e.line()).what();
}

} // namespace

bool ReadSettingsText(char format, std::string_view text, const std::string& fileName,
                      boost::property_tree::ptree& out, std::string& error) {
    try {
        std::istringstream in{std::string(text)};
        in.imbue(std::locale::classic());
        boost::property_tree::ptree tree;
        if (format == 'j')
            boost::property_tree::read_json(in, tree);
        else
            boost::property_tree::read_ini(in, tree);
        out.swap(tree);
        return true;
    } catch (const boost::property_tree::file_parser_error& e) {
        error = describe(e, fileName);
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

bool WriteSettingsText(char format, const boost::property_tree::ptree& tree, const std::string& fileName,
                       std::string& out, std::string& error) {
    try {
        std::ostringstream os;
        os.imbue(std::locale::classic());
        if (format == 'j')
            boost::property_tree::write_json(os, tree, true);
        else
            boost::property_tree::write_ini(os, tree);
        out = os.str();
        return true;
    } catch (const boost::property_tree::file_parser_error& e) {
        error = describe(e, fileName);
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

} // namespace cfg
