/*
 * Turns an errno value into a short reason, several codes sharing one text; a code outside the
 * list keeps its number beside the system's message, so it can still be looked up.
 */
#include "platform/ErrorText.h"

#include <cerrno>
#include <cstring>

namespace yunxia {

std::string FileErrorText(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return "没有找到";
    case EACCES:
    case EPERM:
        return "没有权限";
    case ENOSPC:
    case EDQUOT:
        return "磁盘已满";
    case EFBIG:
        return "文件太大";
    case EROFS:
        return "磁盘只读";
    case EIO:
        return "读写出错（输入/输出错误）";
    case EISDIR:
        return "是一个文件夹";
    default:
        return std::string("系统错误 ") + std::to_string(error) + "：" + std::strerror(error);
    }
}

} // namespace yunxia
