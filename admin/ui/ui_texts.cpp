/*
 * Turns text numbers into the strings the windows show. UiText searches a sorted table compiled
 * into the program and, when the number has no row there, asks AdminText of the client library, so
 * callers need not know which of the two holds a text. UiTextArgs fetches its text through UiText
 * and then fills the %s and %d places from a list of ready strings. Nothing here keeps state
 * between calls: the table is constant and each call builds its own QString.
 */
#include "admin/ui/ui_texts.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "admin/client/admin_texts.h"

namespace adminui {
namespace {

// One entry of the table, filled by position: the number first, then the text. The number is the
// sole key, so the same words may stand under several numbers, as "Copy of " does under 4014 and
// 4020, and changing one leaves the other as it is.
struct Row {
  // Must rise from row to row, because UiText finds it by binary search. A row put in the wrong
  // place can be missed, and the lookup then goes on to AdminText without any sign of the mistake.
  // Gaps are fine: 2004 is followed directly by 2012. If a number stood twice in a row, the first
  // of the two would be returned.
  int number;
  // A literal in UTF-8, ended by a zero byte, that lives as long as the program. Marks inside it
  // are handed out untouched: the "&" before a menu letter, the "|" between the short and long
  // halves of texts such as 4081, and the line breaks. The number and order of %s and %d in it are
  // a contract with the callers of UiTextArgs, so a reworded text has to keep them in the same
  // order.
  const char* text;
};

// Sorted by number.
constexpr Row kTexts[] = {
    {1000, "&Servers"},
    {1001, "&Server"},
    {1002, "&Settings"},
    {1003, "&Domain"},
    {1004, "&Domains"},
    {1005, "&Settings"},
    {1006, "&Users"},
    {1007, "&Groups"},
    {1008, "&User"},
    {1009, "&Group"},
    {1010, "&Activity"},
    {2000, "Please specify a name for the FTP server."},
    {2001, "Please specify a unique name for the FTP server."},
    {2002, "Please specify the FTP server IP name or address."},
    {2003, "Please specify a user account name."},
    {2004, "Please specify a port number between 1 and 65535."},
    {2012, "Please specify a unique domain name."},
    {2013, "This domain IP and port combination is already in use by another domain.\nPlease specify a unique "
           "combination of domain IP and port."},
    {2014, "Are you sure you want to delete domain \"%s\",\n including all its user and group accounts?"},
    {2015, "Are you sure you want to delete server \"%s\"?\n Note: removing a server will not delete "
           "any domains, users or groups\n on that server."},
    {2016, "Are you sure you want to delete user account \"%s\"?\n"},
    {2017, "Are you sure you want to delete group \"%s\"?\n"},
    {2018, "Please specify a unique user account name."},
    {2020, "Please specify a unique group account name."},
    {2021, "Please specify a group account name."},
    {2022, "Lost connection to server\n%s port %d."},
    {2023, "Incorrect password for user \"%s\"\non server %s port %d."},
    {2024, "Insufficient privilege to do maintenance\nfor user\"%s\" on server %s port %d."},
    {2025, "Unable to find server\n%s."},
    {2026, "Unable to connect to server\n%s port %d."},
    {2027, "Unable to talk to the network\nNetwork down, or insufficient sockets?"},
    {2028, "Unable to log in at this time,\nserver %s port %d."},
    {2029, "You are about to change the domain storage type for a large number of users and/or groups. This "
           "conversion can take a long time to complete.\n\nProceed with the change?"},
    {2030, "Local loopback IP can only be used when administering the local server."},
    {2031, "Unable to start server! Server executable missing?"},
    {2032, "Are you sure you want to stop the server?"},
    {2033, "The server needs to be stopped (and restarted) to install/remove it as a system service.\n"
           "This will stop all file transfers and log all users out.\nProceed?"},
    {2034, "Unable to create system service!\nInsufficient NT privileges?"},
    {2035, "Unable to remove system service!\nInsufficient NT privileges?"},
    {2036, "Unable to start and/or log in to local server!\nNetwork down? Server not installed?"},
    {2037, "The account names \"Anonymous\" and \"FTP\" cannot be used for named accounts. They are reserved "
           "for anonymous access."},
    {2039, "Filter log text"},
    {2040, "Only display lines containing this text"},
    {2041, "Please specify a valid, existing, full, physical path\nfor the directory. This can either be a path\n"
           "with drive letter or UNC path. Examples:\n\n   D:\\User\n   \\\\System\\Share\\User"},
    {2042, "Please specify a path to map to. This can be a physical\nUNC path, or a physical path with drive letter,\n"
           "or a path starting with \"%HOME%\" to indicate it is\nrelative to the user's home directory."},
    {2044, "This user is no longer logged in."},
    {2045, "Local IP addresses"},
    {2046, "WARNING: You are disabling all security on this FTP server. This is a potentially dangerous action. "
           "If your server is connected to a public network be advised this will allow anyone to log in without "
           "a password and do anything on your PC, including deleting your entire harddisk!"},
    {2047, "WARNING: You are granting \"execute\" access. This is a potentially dangerous action, especially if "
           "the user is also allowed to upload to the same file(s) as can be executed."},
    {2048, "WARNING: Changing password encryption invalidates all existing passwords! They will have to be "
           "re-entered for all server accounts before users can log in again."},
    {2053, "Please enter a value for this entry."},
    {2054, "Server %s port %d sent more than the administration program accepts\n(a line, a reply or too many "
           "messages at once). The connection was closed."},
    {2055, "The server refused the change and stored nothing of it; the page shows again what the server "
           "holds. The server's reply:"},
    {2056, "The server stored the save of %s \"%s\" without some of its access rules: an administrator hands "
           "on only the rights it holds itself, and the account you administer with holds no such right on "
           "these folders."},
    {2057, "%s: left out, no right there"},
    {2058, "%s: stored as %s"},
    {4000, "Allow"},
    {4001, "Deny"},
    {4002, "<<Encrypted>>"},
    {4003, "R"},
    {4004, "W"},
    {4005, "A"},
    {4006, "D"},
    {4007, "E"},
    {4008, "L"},
    {4009, "C"},
    {4010, "R"},
    {4011, "I"},
    {4012, "Select home directory"},
    {4013, "Select Group(s)"},
    {4014, "Copy of "},
    {4016, "of"},
    {4017, "Sockets"},
    {4018, "Users"},
    {4019, "Xfers"},
    {4020, "Copy of "},
    {4021, "Velto Administrator"},
    {4023, "[Connecting...]"},
    {4024, "[Connected...]"},
    {4025, "[Sending user name...]"},
    {4026, "[Sending password...]"},
    {4027, "[Switching to maintenance mode...]"},
    {4028, "[Logged in]"},
    {4029, "None"},
    {4030, "Admin"},
    {4031, "Send"},
    {4032, "Recv"},
    {4033, "List"},
    {4034, "Connect"},
    {4036, "Speed"},
    {4037, "Since"},
    {4038, "Time on"},
    {4039, "Idle"},
    {4040, "Avg. DL speed"},
    {4041, "Avg. UL speed"},
    {4042, "kB"},
    {4043, "MB"},
    {4044, "Downloaded"},
    {4045, "Credit"},
    {4046, "no UL/DL ratios"},
    {4047, "Files"},
    {4048, "Quota"},
    {4049, "no disk quota"},
    {4050, "of"},
    {4051, "Uploaded"},
    {4052, "User"},
    {4053, "IP"},
    {4054, "Store in .INI file"},
    {4055, "Store in computer registry"},
    {4058, "&Finish"},
    {4059, "Server is running"},
    {4060, "Server is stopped"},
    {4061, "Server is offline"},
    {4062, "Server stop pending"},
    {4065, "No Privilege"},
    {4066, "Group Administrator"},
    {4067, "Domain Administrator"},
    {4068, "System Administrator"},
    {4071, "Read-only Administrator"},
    {4072, "Velto"},
    {4073, "Delete"},
    {4074, "New"},
    {4075, "Show left panel"},
    {4076, "Show right panel"},
    {4077, "Hide left panel"},
    {4078, "Hide right panel"},
    {4079, "Up"},
    {4080, "Down"},
    {4081, "You have messages|You have messages, click to open message viewer"},
    {4082, "Bandwidth|Current server bandwidth in kBytes per second"},
    {4083, "Sockets|Current total no. of sockets in use by the server"},
    {4084, "Users (Anonymous)|Current server total no. of regular and anonymous users"},
    {4085, "Transfers|Current server total no. of file transfers"},
    {4086, "You have new messages|You have new messages, click to open message viewer"},
    {4088, "Admin is build"},
    {4090, "Local FTP Server"},
    {4091, "Domain is online"},
    {4092, "Domain is offline"},
    {4093, "Store in ODBC database"},
    {5000, "Add new domain - step 1"},
    {5001, "Please enter the IP address for the new domain, or leave blank to use any available IP (dynamic IP "
           "address). The IP address should be supported by your network and not used yet by any other domain."},
    {5003, "Domain IP address"},
    {5004, "Add new domain - step 2"},
    {5005, "Please enter a descriptive name for the new domain. This can be the IP name (like ftp.domain.com) "
           "or any other description that is not yet used by any other domain."},
    {5006, "Domain name"},
    {5007, "Add new domain - step 3"},
    {5008, "Please enter the port number for the new domain. Port numbers are between 1 and 65535. Default port "
           "for FTP servers is port 21."},
    {5009, "Domain port number"},
    {5010, "Add new FTP server - step 1"},
    {5011, "Please enter the IP address or IP name of the server."},
    {5012, "IP address"},
    {5013, "Add new FTP server - step 2"},
    {5014, "Please enter the port number of the server."},
    {5015, "Port number"},
    {5016, "Add new FTP server - step 3"},
    {5017, "Please enter a descriptive name for the server."},
    {5018, "FTP server name"},
    {5019, "Add new FTP server - step 4"},
    {5020, "Please enter the user account to use for maintenance on the server."},
    {5021, "User name"},
    {5022, "Add new FTP server - step 5"},
    {5023, "Please enter the password to log in to the server."},
    {5024, "Password"},
    {5025, "Add UL/DL ratios free file"},
    {5026, "Please enter the path of the file(s) that should not be counted for UL/DL ratios. The path may contain "
           "wildcards ('*' and '?'), and if it is a file name only (without path) the file name will apply to every "
           "directory."},
    {5027, "Free file(s) path"},
    {5028, "Add file/path to access rules"},
    {5029, "Please enter the file or path to add to the list of directory access rules."},
    {5030, "File or path"},
    {5031, "Add new user - step 1"},
    {5032, "Please enter an account name for the new user. This name should be unique and not yet be used by any "
           "other domain account."},
    {5033, "User name"},
    {5034, "Add new user - step 2"},
    {5035, "Please enter a password for the new user, or leave blank if the account should not have a password."},
    {5036, "Password"},
    {5037, "Add new user - step 3"},
    {5038, "Please enter a home directory for the new user. This is the path in which the user is placed "
           "immediately after logging in."},
    {5039, "Home directory"},
    {5040, "Add new user - step 4"},
    {5041, "Should this user be confined to their home directory (and the sub-directories below it)? Answering "
           "\"yes\" will cause the user to see only '\\' as their home directory and will not allow any access "
           "outside it."},
    {5042, "Lock user in home directory?"},
    {5043, "Add new group"},
    {5044, "Please enter an account name for the new group. This name should be unique and not yet be used by any "
           "other domain account."},
    {5045, "Group name"},
    {5046, "Add new domain - step 4"},
    {5047, "Please select where this domain should be stored. For small domains the .INI file is preferred, for "
           "large domains (>500 users) the registry provides faster performance."},
    {5048, "Domain type"},
    {5049, "Setup Wizard"},
    {5050, "This setup wizard will guide you through the initial setup by asking a few questions. The wizard "
           "will get you started in less than 5 minutes by creating a server domain and FTP user account. You "
           "can later change anything set up by the wizard."},
    {5051, "Press \"next\" to proceed or \"cancel\" to skip the setup wizard"},
    {5052, "Start local server"},
    {5053, "The first step is to start the Velto FTP server on your PC and connect to it. All setup of the "
           "server is done through FTP itself so the server needs to be running to create user accounts etc. "
           "This can take a few moments."},
    {5054, "Press \"next\" to start the local FTP server and connect to it"},
    {5055, "Your IP address"},
    {5056, "Please enter the IP address of your computer. Leave this entry blank if your IP changes with each "
           "Internet connection (this is typical for a dial-up account) or you are not sure what it is."},
    {5057, "IP address (leave blank for dynamic or unknown IP)"},
    {5058, "Domain name"},
    {5059, "Please enter a descriptive name for the domain that is being created. This can be the IP name (like "
           "ftp.domain.com) or any other description that you prefer."},
    {5060, "Domain name"},
    {5061, "System service"},
    {5062, "Should the server automatically start when the computer is started (also called \"system service\")?"},
    {5063, "Install as system service?"},
    {5064, "Anonymous account"},
    {5065, "Do you want to create anonymous access to the server? This is a special account with the username "
           "\"Anonymous\" that does not require a password."},
    {5066, "Allow anonymous access?"},
    {5067, "Home directory"},
    {5068, "Please enter the home directory for the anonymous account. The home directory is where the user is "
           "placed immediately after login in to the server."},
    {5069, "Anonymous home directory"},
    {5070, "Lock in home directory"},
    {5071, "Should anonymous users be confined to their home directory? If \"yes\" they will only see \"/\" as "
           "their login directory and they will not be able to navigate out of their home directory."},
    {5072, "Lock anonymous users in to their home directory?"},
    {5073, "Named account"},
    {5074, "Do you want to create a named account? This is an account requiring a user name and password to log in."},
    {5075, "Create named account?"},
    {5076, "Account name"},
    {5077, "Please enter a name for the account. This is what the user has to enter as the login name to get in "
           "to the account."},
    {5078, "Account login name"},
    {5079, "Account password"},
    {5080, "Please enter a password for the account."},
    {5081, "Password"},
    {5082, "Lock in home directory"},
    {5083, "Should the user be confined to his home directory? If \"yes\" he will only see \"/\" as the login "
           "directory and he will not be able to navigate out of the home directory."},
    {5084, "Lock the user in to the home directory?"},
    {5085, "Admin privilege"},
    {5086, "If the user should have (remote) administrative privileges please select the appropriate level below."},
    {5087, "Account admin privilege"},
    {5088, "Done!"},
    {5089, "That is all! The wizard now has all that is needed to set up your server and create accounts."},
    {5090, "Press \"finish\" to proceed or \"previous\" to make changes"},
    {5091, "Home directory"},
    {5092, "Please enter the home directory for the account. The home directory is where the user is placed "
           "immediately after login in to the server."},
    {5093, "Home directory"},
    {5094, "Block IP address - step 1"},
    {5095, "Please enter the IP address that should be blocked (Wildcards NOT allowed!). This can be an address "
           "already on the list, in that case its block time will be updated."},
    {5096, "IP address"},
    {5097, "Block IP address - step 2"},
    {5098, "Please enter the time in minutes that the IP address should be blocked."},
    {5099, "Block time (minutes)"},
    {5100, "Virtual path mapping - step 1"},
    {5101, "Please enter the physical path that should be mapped to a virtual path. This should be an existing, "
           "absolute directory, including drive letter or UNC machine name."},
    {5102, "Physical path"},
    {5103, "Virtual path mapping - step 2"},
    {5104, "Please enter the directory to map the physical path to. This should either be an absolute directory, "
           "including drive letter or UNC machine name, or a path starting with \"%HOME%\" to indicate the home "
           "directory. If the path contains \"%USER%\" it is replaced with the account name."},
    {5105, "Map physical path to"},
    {5106, "Virtual path mapping - step 3"},
    {5107, "Please enter a name for the mapped path. The user will see this name in the directory the path is "
           "mapped to and can use this name just as if it is the physical path."},
    {5108, "mapped path name"},
    {5109, "Link - step 1"},
    {5110, "Please enter the directory where the link should show or leave empty to show in every directory. You "
           "can use \"%HOME%\" to indicate the home directory or \"%USER%\" to indicate the account name."},
    {5111, "Link path"},
    {5112, "Link - step 2"},
    {5113, "Please enter the name of the link. This is what the user will see in directory listings."},
    {5114, "Link name"},
    {5115, "Link - step 3"},
    {5116, "Please enter the destination for this link. This is where the link will point to. This can be a full "
           "path name pointing to a file or directory, a mapped directory name, or relative path containing '~', "
           "'..' etc."},
    {5117, "Link destination"},
    {5118, "Send message"},
    {5119, "Please enter the message to send to user \"%s\" (session ID %d) on domain \"%s\" of server \"%s\"."},
    {5120, "Message"},
    {5121, "Please enter the message to send to all users."},
    {5122, "Show menu images"},
    {5123, "Do you want the administrator program to show small images with all the menu items? If you are "
           "using a screen reader (as used by blind people) do not enable this. It causes screen readers to "
           "fail to read menus."},
    {5124, "Enable small images with the menu items?"},
    {5125, "Edit file/path of access rule"},
    {5126, "Please change the file or path of this directory access rule."},
    {6000, "Server ID text"},
    {6001, "HELP command reply"},
    {6002, "Server offline"},
    {6003, "Server going down"},
    {6004, "User limit reached"},
    {6005, "No Anonymous access"},
    {6006, "Insufficient ratios credit"},
    {6007, "SYST command reply"},
    {8001, "ODBC source name"},
    {8002, "ODBC account name"},
    {8003, "ODBC account password"},
    {8004, "Table name of users"},
    {8005, "Table name of groups"},
    {8006, "Table name of user dir access rights"},
    {8007, "Table name of group dir access rights"},
    {8008, "Table name of user IP access rights"},
    {8009, "Table name of group IP access rights"},
    {8010, "Column name of account name"},
    {8011, "Column name of password"},
    {8012, "Column name of S/KEY settings"},
    {8013, "Column name of home directory"},
    {8014, "Column name of login message file"},
    {8015, "Column name of dir/IP access rule"},
    {8016, "Column name of account enable/disable"},
    {8017, "Column name of session encryption"},
    {8018, "Column name of lock user in homedir"},
    {8019, "Column name of hide hidden files"},
    {8020, "Column name of always allow login"},
    {8021, "Column name of allow change password"},
    {8022, "Column name of enable quota"},
    {8023, "Column name of maximum users from IP"},
    {8024, "Column name of maximum uplink speed"},
    {8025, "Column name of maximum downlink speed"},
    {8026, "Column name of maximum concurrent users"},
    {8027, "Column name of idle time-out"},
    {8028, "Column name of session time-out"},
    {8029, "Column name of upload ratio"},
    {8030, "Column name of download ratio"},
    {8031, "Column name of ratio credit"},
    {8032, "Column name of current disk quota"},
    {8033, "Column name of maximum disk quota"},
    {8034, "Column name of account expiration date"},
    {8035, "Column name of administrative privilege"},
    {8036, "Column name of password type"},
    {8037, "Column name of ratio type"},
    {8038, "Column name of member group names"},
    {8039, "Column name of account notes"},
    {8040, "Column name of dir/IP access rules index no."},
    {8041, "Template to list all rows"},
    {8042, "Template to list specific row"},
    {8043, "Template to list and sort specific rows"},
    {8044, "Template to delete row"},
    {8045, "Template to insert row"},
    {8046, "Template to update row"},
};

}  // namespace

// Returns a fresh QString for the number, looking in the table first and in the client library
// second. A number held by both therefore shows the table's wording. For 1003 the search stops on
// its own row and gives "&Domain". For 2005 it stops on 2012, the next higher row, sees that the
// numbers differ and asks AdminText. No %s or %d is filled here; a text with such places shows
// them literally unless it is fetched through UiTextArgs.
QString UiText(int number) {
  // One past the last row. It bounds the search and is also what the search returns for a number
  // above 8046, so it must not be dereferenced.
  const auto* end = std::end(kTexts);
  // Finds the first row whose number is not below the wanted one, halving the range at each step.
  // The comparison takes a Row on the left and a plain int on the right because lower_bound hands
  // it the element first and the searched value second; this saves building a dummy Row to search
  // with. It has to stay a strict "less than": with "<=" the search would step past the matching
  // row and every number in the table would look absent.
  const auto* it = std::lower_bound(std::begin(kTexts), end, number,
                                    [](const Row& row, int n) { return row.number < n; });
  // The end test comes first so that a number beyond the table, such as 9000, does not read past
  // the array. The equality test is needed as well, since the search also stops on a higher
  // neighbour when the number is absent; without it, 2019 would give the text of 2020, which is
  // about group names.
  if (it != end && it->number == number) return QString::fromUtf8(it->text);
  // The client library keeps the texts it shares with the windows.
  const std::string_view shared = AdminText(number);
  // The length is passed along because a string_view need not end in a zero byte, and reading on
  // to the next one could run past the text. The cast turns the unsigned size into the signed type
  // Qt counts in. The conversion copies the characters, so the returned string does not depend on
  // the library's storage. An empty view gives an empty string.
  return QString::fromUtf8(shared.data(), static_cast<qsizetype>(shared.size()));
}

// Fills the places strictly from left to right: the first %s or %d takes args[0], the next
// args[1], and so on. Text 2022 with "office" and "21" becomes "Lost connection to server", a line
// break and "office port 21." Both marks are treated alike and the arguments are already strings,
// so a number has to be formatted by the caller, and nothing checks that a %d receives digits.
// Arguments left over at the end are ignored.
QString UiTextArgs(int number, const QStringList& args) {
  // Goes through UiText, so texts from the client library can carry places to fill too. An empty
  // text skips the loop and yields an empty result, whatever the arguments are.
  const QString text = UiText(number);
  // Built apart from the source text, so inserted arguments are not scanned again. An account
  // named "%s" appears as it is and does not swallow the argument meant for the next place, which
  // could happen if the text were replaced in place step by step.
  QString out;
  // Index of the argument for the next place. It counts places met so far, not characters, and can
  // grow beyond the end of the list.
  int next = 0;
  // A single pass over UTF-16 units. The index moves by one for an ordinary character and by two
  // for a filled place.
  for (qsizetype i = 0; i < text.size(); ++i) {
    // The length test stands before the look at the following character, so a "%" that ends the
    // text is copied and nothing is read beyond it. Only a small s or d directly after the "%"
    // makes a place; "%HOME%" and "%USER%", which some texts show to the user, therefore pass
    // through unchanged. A doubled "%%" is not an escape: the first sign is copied and the second
    // is judged afresh, so "%%s" would give one "%" followed by the argument.
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd')) {
      // A place without an argument becomes empty and the mark still disappears. With only
      // "office" given, the last line of text 2022 reads "office port ." with nothing before the
      // full stop.
      out += next < args.size() ? args[next] : QString();
      // Advances even when the list has run out, so the remaining places stay empty too and no
      // argument is used twice.
      ++next;
      // Steps over the letter of the mark; the loop's own increment then moves past it. Without
      // this step the letter would be copied as well, and "office" would come out as "offices".
      ++i;
    } else {
      // Copies one unit as it stands. A character made of two units is copied in two rounds and
      // stays whole, because neither half can equal "%".
      out += text[i];
    }
  }
  // Text 2058 with "/pub" and "RL" arrives here as "/pub: stored as RL".
  return out;
}

}  // namespace adminui
