#!/usr/bin/python3
"""Stands in for the desktop's unlock dialog of gnome-keyring: gcr_prompter.py DIR

GCR's own SystemPrompter owns org.gnome.keyring.SystemPrompter on the session bus, so
gnome-keyring runs its real prompt and secret exchange; only the dialog is this script.
Each prompt is answered as DIR/answer says when the prompt comes:

  password   type the text of DIR/password and press the continue button
  cancel     press the cancel button (the user dismissed the dialog)
  ignore     leave the dialog on screen until gnome-keyring closes it

Every prompt shown appends its kind ("password" or "confirm") and title to DIR/asked,
and every prompt closed appends "closed", so a test can tell what the user was asked.
Writes DIR/ready once the name is owned.
"""

import os
import sys

import gi

gi.require_version("Gcr", "3")
gi.require_version("Gio", "2.0")
from gi.repository import Gcr, Gio, GLib, GObject  # noqa: E402

DIR = sys.argv[1]


def note(line):
    with open(os.path.join(DIR, "asked"), "a") as f:
        f.write(line + "\n")


def answer():
    try:
        with open(os.path.join(DIR, "answer")) as f:
            return f.read().strip()
    except OSError:
        return "cancel"


class Dialog(GObject.Object, Gcr.Prompt):
    title = GObject.Property(type=str, default="")
    message = GObject.Property(type=str, default="")
    description = GObject.Property(type=str, default="")
    warning = GObject.Property(type=str, default="")
    choice_label = GObject.Property(type=str, default="", nick="choice-label")
    choice_chosen = GObject.Property(type=bool, default=False, nick="choice-chosen")
    password_new = GObject.Property(type=bool, default=False, nick="password-new")
    password_strength = GObject.Property(type=int, default=0, nick="password-strength")
    caller_window = GObject.Property(type=str, default="", nick="caller-window")
    continue_label = GObject.Property(type=str, default="", nick="continue-label")
    cancel_label = GObject.Property(type=str, default="", nick="cancel-label")

    def _reply(self, kind, cancellable, callback, user_data, value):
        note(kind + " " + (self.props.message or self.props.title or ""))
        how = answer()
        self._result = value if how == "password" else None
        # The callback handed in already carries its own data.
        task = Gio.Task.new(self, cancellable, lambda source, result, *_: callback(source, result))
        if how == "ignore":
            self._held = task  # answered never; gnome-keyring closes the prompt
            return
        task.return_boolean(True)

    def do_prompt_password_async(self, cancellable, callback, user_data=None):
        try:
            with open(os.path.join(DIR, "password")) as f:
                password = f.read()
        except OSError:
            password = ""
        self._reply("password", cancellable, callback, user_data, password)

    def do_prompt_password_finish(self, result):
        return self._result

    def do_prompt_confirm_async(self, cancellable, callback, user_data=None):
        self._reply("confirm", cancellable, callback, user_data, True)

    def do_prompt_confirm_finish(self, result):
        return Gcr.PromptReply.CONTINUE if self._result else Gcr.PromptReply.CANCEL

    def do_prompt_close(self):
        note("closed")


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    prompter = Gcr.SystemPrompter.new(Gcr.SystemPrompterMode.SINGLE, Dialog.__gtype__)
    prompter.register(bus)

    def owned(*_):
        open(os.path.join(DIR, "ready"), "w").close()

    Gio.bus_own_name_on_connection(bus, "org.gnome.keyring.SystemPrompter",
                                   Gio.BusNameOwnerFlags.NONE, owned, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
