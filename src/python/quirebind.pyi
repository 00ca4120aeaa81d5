"""Joins Word documents (.docx) into one: the first is the master, whose styles, headers,
footers and page set-up frame the output, and the body of every later document follows, or
takes the place of a slot of the master."""

import os
from typing import Callable, Literal, Optional, Sequence, TypedDict, Union, overload

__version__: str

_Path = Union[str, os.PathLike[str], os.PathLike[bytes]]
_Start = Literal["continuous", "new-page", "odd-page", "even-page"]
_PageNumbers = Literal["continue", "restart"]
_PageNumberFormat = Literal["decimal", "lowerRoman", "upperRoman", "lowerLetter", "upperLetter"]

class _Settings(TypedDict, total=False):
    start: _Start
    keep_sections: bool
    keep_formatting: bool
    page_numbers: _PageNumbers
    restart_at: int
    page_number_format: _PageNumberFormat
    into: str

class PathDocument(_Settings, total=False):
    path: _Path

class DataDocument(_Settings, total=False):
    data: bytes

Document = Union[_Path, bytes, bytearray, memoryview, PathDocument, DataDocument]
Progress = Callable[[int, int], object]

class MergeError(Exception):
    """A merge that failed; the message is the one quirebind-merge prints (what was being
    done, to which file, and why). Nothing was written."""

class RecipeError(MergeError):
    """A recipe that cannot be used; the message names the recipe's line and column."""
    path: Optional[str]
    line: Optional[int]
    column: Optional[int]

def folder(path: _Path) -> list[str]:
    """The .docx documents directly in the folder, in natural order."""

@overload
def merge(
    inputs: Sequence[Document],
    output: None = None,
    *,
    start: Optional[_Start] = None,
    keep_sections: Optional[bool] = None,
    keep_formatting: Optional[bool] = None,
    page_numbers: Optional[_PageNumbers] = None,
    restart_at: Optional[int] = None,
    page_number_format: Optional[_PageNumberFormat] = None,
    update_fields: Optional[bool] = None,
    progress: Optional[Progress] = None,
    replace_input: Optional[bool] = None,
) -> bytes:
    """Merge documents into one and return its bytes; the first is the master."""

@overload
def merge(
    inputs: Sequence[Document],
    output: _Path,
    *,
    start: Optional[_Start] = None,
    keep_sections: Optional[bool] = None,
    keep_formatting: Optional[bool] = None,
    page_numbers: Optional[_PageNumbers] = None,
    restart_at: Optional[int] = None,
    page_number_format: Optional[_PageNumberFormat] = None,
    update_fields: Optional[bool] = None,
    progress: Optional[Progress] = None,
    replace_input: Optional[bool] = None,
) -> None:
    """Merge documents into the file `output`, replaced in one step; the first is the
    master."""

def merge_recipe(
    path: _Path,
    output: Optional[_Path] = None,
    *,
    update_fields: Optional[bool] = None,
    progress: Optional[Progress] = None,
    replace_input: Optional[bool] = None,
) -> str:
    """Merge what the recipe at `path` lists; returns the path written."""
