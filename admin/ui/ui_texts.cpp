#include "admin/ui/ui_texts.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "admin/client/admin_texts.h"

namespace adminui {
namespace {

struct Row {
  int number;
  const char* text;
};

// Sorted by number.
constexpr Row kTexts[] = {
    {1001, "&Server"},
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
    {2031, "Unable to start server! Server executable missing?"},
    {2032, "Are you sure you want to stop the server?"},
    {2033, "The server needs to be stopped (and restarted) to install/remove it as a system service.\n"
           "This will stop all file transfers and log all users out.\nProceed?"},
    {2034, "Unable to create system service!\nInsufficient NT privileges?"},
    {2035, "Unable to remove system service!\nInsufficient NT privileges?"},
    {2036, "Unable to start and/or log in to local server!\nNetwork down? Server not installed?"},
    {2039, "Filter log text"},
    {2040, "Only display lines containing this text"},
    {2041, "Please specify a valid, existing, full, physical path\nfor the directory. This can either be a path\n"
           "with drive letter or UNC path. Examples:\n\n   D:\\User\n   \\\\System\\Share\\User"},
    {2042, "Please specify a path to map to. This can be a physical\nUNC path, or a physical path with drive letter,\n"
           "or a path starting with \"%HOME%\" to indicate it is\nrelative to the user's home directory."},
    {2044, "This user is no longer logged in."},
    {2045, "Local IP addresses"},
    {2047, "WARNING: You are granting \"execute\" access. This is a potentially dangerous action, especially if "
           "the user is also allowed to upload to the same file(s) as can be executed."},
    {2048, "WARNING: Changing password encryption invalidates all existing passwords! They will have to be "
           "re-entered for all server accounts before users can log in again."},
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
    {4058, "&Finish"},
    {4059, "Server is running"},
    {4060, "Server is stopped"},
    {4061, "Server is offline"},
    {4062, "Server stop pending"},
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
    {5094, "Block IP address - step 1"},
    {5095, "Please enter the IP addres that should be blocked (Wildcards NOT allowed!). This can be an address "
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
    {6000, "Server ID text"},
    {6001, "HELP command reply"},
    {6002, "Server offline"},
    {6003, "Server going down"},
    {6004, "User limit reached"},
    {6005, "No Anonymous access"},
    {6006, "Insufficient ratios credit"},
    {6007, "SYST command reply"},
};

}  // namespace

QString UiText(int number) {
  const auto* end = std::end(kTexts);
  const auto* it = std::lower_bound(std::begin(kTexts), end, number,
                                    [](const Row& row, int n) { return row.number < n; });
  if (it != end && it->number == number) return QString::fromUtf8(it->text);
  // The client library keeps the texts it shares with the windows.
  const std::string_view shared = AdminText(number);
  return QString::fromUtf8(shared.data(), static_cast<qsizetype>(shared.size()));
}

QString UiTextArgs(int number, const QStringList& args) {
  const QString text = UiText(number);
  QString out;
  int next = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd')) {
      out += next < args.size() ? args[next] : QString();
      ++next;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace adminui
