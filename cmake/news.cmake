# Reads NEWS, the one list of releases, and gives what is made from it: the newest
# release's date (the man page's date), AppStream <release> elements and a Debian
# changelog. NEWS holds one entry per release, newest first:
#
#   Korvi 1.2.3 (2026-01-31)
#   ========================
#
#   - One change, which may go on
#     on indented lines (at most 76 characters a line: the Debian changelog indents
#     them by two more).
#
# The newest entry must be the project's version, so a release cannot go out with its
# notes missing.

# XML text: & < > escaped; `code` marks become <code>.
function(_korvi_news_xml out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REGEX REPLACE "`([^`]*)`" "<code>\\1</code>" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# RFC 2822 date of a YYYY-MM-DD day at noon UTC, as Debian changelogs write it.
function(_korvi_news_rfc2822 out day)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" _ "${day}")
  math(EXPR year "${CMAKE_MATCH_1}")
  math(EXPR month "${CMAKE_MATCH_2}")
  math(EXPR mday "${CMAKE_MATCH_3}")
  # Sakamoto's day of the week, 0 = Sunday.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${mday}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${weekday} dayName)
  list(GET months ${index} monthName)
  set(${out} "${dayName}, ${CMAKE_MATCH_3} ${monthName} ${year} 12:00:00 +0000" PARENT_SCOPE)
endfunction()

# korvi_read_news(FILE VERSION DATE_VAR RELEASES_VAR CHANGELOG_VAR MAINTAINER)
function(korvi_read_news file version date_var releases_var changelog_var maintainer)
  # Semicolons would split CMake lists: they travel as a placeholder until written out.
  file(READ "${file}" content)
  string(REPLACE ";" "@SEMICOLON@" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(entries "")      # version;date pairs in order
  set(releases "")
  set(changelog "")
  set(current "")
  set(items "")
  set(item "")
  # A sentinel heading flushes the last entry.
  list(APPEND lines "Korvi 0 (0000-00-00)")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Korvi ([0-9][0-9.]*) \\(([0-9-]+)\\)$")
      set(nextVersion "${CMAKE_MATCH_1}")
      set(nextDate "${CMAKE_MATCH_2}")
      if(item)
        list(APPEND items "${item}")
        set(item "")
      endif()
      if(current)
        list(GET current 0 v)
        list(GET current 1 d)
        if(NOT items)
          message(FATAL_ERROR "NEWS: the entry for ${v} lists no changes")
        endif()
        set(xmlItems "")
        set(debItems "")
        foreach(one IN LISTS items)
          string(REPLACE "@NEWLINE@" " " flat "${one}")
          _korvi_news_xml(xml "${flat}")
          string(APPEND xmlItems "          <li>${xml}</li>\n")
          string(REPLACE "`" "" plain "${one}")
          string(REPLACE "@NEWLINE@" "\n    " plain "${plain}")
          string(APPEND debItems "  * ${plain}\n")
        endforeach()
        string(APPEND releases
          "    <release version=\"${v}\" date=\"${d}\">\n"
          "      <description>\n        <ul>\n${xmlItems}        </ul>\n      </description>\n"
          "    </release>\n")
        _korvi_news_rfc2822(stamp "${d}")
        string(APPEND changelog
          "korvi (${v}) stable; urgency=medium\n\n${debItems}\n -- ${maintainer}  ${stamp}\n\n")
        list(APPEND entries "${v}" "${d}")
      endif()
      set(current "${nextVersion};${nextDate}")
      set(items "")
    elseif(line MATCHES "^- (.*)$")
      if(item)
        list(APPEND items "${item}")
      endif()
      set(item "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  +(.*)$" AND item)
      string(APPEND item "@NEWLINE@${CMAKE_MATCH_1}")
    endif()
  endforeach()

  list(LENGTH entries count)
  if(count EQUAL 0)
    message(FATAL_ERROR "NEWS has no release entry")
  endif()
  list(GET entries 0 newestVersion)
  list(GET entries 1 newestDate)
  if(NOT newestVersion STREQUAL version)
    message(FATAL_ERROR "NEWS: the newest entry is ${newestVersion}, but the project's version "
                        "is ${version}: add the release notes of ${version} at the top of NEWS")
  endif()
  set(${date_var} "${newestDate}" PARENT_SCOPE)
  string(REPLACE "@SEMICOLON@" ";" releases "${releases}")
  string(REPLACE "@SEMICOLON@" ";" changelog "${changelog}")
  set(${releases_var} "${releases}" PARENT_SCOPE)
  set(${changelog_var} "${changelog}" PARENT_SCOPE)
endfunction()
