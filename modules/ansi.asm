; ANSI.TIO: the ANSI (VT100) subset that bulletin boards use. Control codes
; BEL, BS, HT, LF (VT and FF as LF), CR and ESC. ESC [ sequences: A B C D
; (cursor up, down, right, left by n), E F (n lines down, up, to column 1),
; G (column n), d (row n), H and f (row;column), J (erase in display: 0 to the
; end, 1 to the start, 2 all and home, as on the PC), K (erase in line: 0, 1, 2),
; m (SGR: 0 reset, 1 bold, 22 normal, 5 blink, 25 steady, 7 reverse,
; 27 positive, 30-37 and 39 foreground, 40-47 and 49 background), s and u
; (save and restore the cursor). ESC 7 and ESC 8 save and restore too; ESC D,
; ESC M and ESC E are index, reverse index and next line; ESC c resets.
; Sequences with private parameters ("?25h") and unknown ones are dropped.
; Erasing and scrolling use the current colours. Characters wrap at the end
; of a line.

AUTOWRAP equ 1
%include "common.inc"

MAX_PARAMETERS equ 8

; The SGR state, in PC colours.
foreground      db 7
background      db 0
bold            db 0            ; 08h when on
blink           db 0            ; 80h when on
reverse         db 0
parameters      times MAX_PARAMETERS db 0
parameter_count db 0            ; parameters begun; the last is the one being read
private         db 0
pc_colour       db 0, 4, 2, 6, 1, 5, 3, 7   ; ANSI colour number -> PC colour

emu_reset:
        mov al, [cs:normal_attr]
        mov ah, al
        and al, 07h
        mov [cs:foreground], al
        mov al, ah
        mov cl, 4
        shr al, cl
        and al, 07h
        mov [cs:background], al
        mov al, ah
        and al, 08h
        mov [cs:bold], al
        and ah, 80h
        mov [cs:blink], ah
        mov byte [cs:reverse], 0
        ret

emu_control:
        cmp al, 1Bh
        je .escape
        cmp al, 07h
        je bell
        cmp al, 08h
        je backspace
        cmp al, 09h
        je tab
        cmp al, 0Ah
        jb .ignored
        cmp al, 0Ch
        jbe line_feed
        cmp al, 0Dh
        je carriage_return
.ignored:
        ret
.escape:
        SET_STATE escape
        ret

escape:
        SET_GROUND
        cmp al, '['
        je .csi
        cmp al, '7'
        je save_cursor
        cmp al, '8'
        je restore_cursor
        cmp al, 'D'
        je line_feed
        cmp al, 'M'
        je reverse_line_feed
        cmp al, 'E'
        je .next_line
        cmp al, 'c'
        je .reset
        ret
.next_line:
        call carriage_return
        jmp line_feed
.reset:
        call reset_output
        jmp clear_screen
.csi:
        xor ax, ax
        mov [cs:parameter_count], al
        mov [cs:private], al
        mov [cs:parameters], ax
        mov [cs:parameters + 2], ax
        mov [cs:parameters + 4], ax
        mov [cs:parameters + 6], ax
        SET_STATE csi
        ret

; Inside ESC [: parameters, then the final byte.
csi:
        cmp al, 20h
        jb emu_control                  ; control codes act at once, as on a VT100
        cmp al, '0'
        jb .ignored                     ; intermediate bytes
        cmp al, '9'
        jbe .digit
        cmp al, ';'
        je .separator
        cmp al, 40h
        jb .private
        SET_GROUND
        cmp byte [cs:private], 0
        jne .ignored
        jmp csi_final
.ignored:
        ret
.private:
        mov byte [cs:private], 1
        ret
.digit:
        sub al, '0'
        mov dl, al
        call current_parameter          ; BX -> it
        mov al, [cs:bx]
        mov ah, 10
        mul ah
        add al, dl
        adc ah, 0
        or ah, ah
        jz .stored
        mov al, 0FFh                    ; large values stop at 255
.stored:
        mov [cs:bx], al
        ret
.separator:
        call current_parameter
        cmp byte [cs:parameter_count], MAX_PARAMETERS
        jae .full
        inc byte [cs:parameter_count]
.full:
        ret

; BX -> the parameter being read (the first one begins here).
current_parameter:
        cmp byte [cs:parameter_count], 0
        jne .begun
        mov byte [cs:parameter_count], 1
.begun:
        mov bl, [cs:parameter_count]
        xor bh, bh
        add bx, parameters - 1
        ret

; AL = parameter BX (0-based), 0 when not given.
parameter:
        cmp bl, [cs:parameter_count]
        jb .given
        xor al, al
        ret
.given:
        xor bh, bh
        mov al, [cs:bx + parameters]
        ret

; CL = the first parameter, at least 1: a count.
count:
        xor bx, bx
        call parameter
        or al, al
        jnz .done
        inc al
.done:
        mov cl, al
        ret

csi_final:
        mov si, finals
.scan:
        mov ah, [cs:si]
        or ah, ah
        jz .unknown
        cmp ah, al
        je .found
        add si, 3
        jmp short .scan
.found:
        jmp [cs:si + 1]
.unknown:
        ret

finals:
        db 'A'
        dw csi_up
        db 'B'
        dw csi_down
        db 'C'
        dw csi_right
        db 'D'
        dw csi_left
        db 'E'
        dw csi_next_line
        db 'F'
        dw csi_previous_line
        db 'G'
        dw csi_column
        db 'd'
        dw csi_row
        db 'H'
        dw csi_position
        db 'f'
        dw csi_position
        db 'J'
        dw csi_erase_display
        db 'K'
        dw csi_erase_line
        db 'm'
        dw csi_sgr
        db 's'
        dw save_cursor
        db 'u'
        dw restore_cursor
        db 0

csi_up:
        call count
        jmp cursor_up
csi_down:
        call count
        jmp cursor_down
csi_right:
        call count
        jmp cursor_right
csi_left:
        call count
        jmp cursor_left
csi_next_line:
        call count
        call cursor_down
        jmp carriage_return
csi_previous_line:
        call count
        call cursor_up
        jmp carriage_return

csi_column:
        call count
        dec cl
        call cursor_dx
        mov dl, cl
        jmp set_cursor_clamped

csi_row:
        call count
        dec cl
        call cursor_dx
        mov dh, cl
        jmp set_cursor_clamped

csi_position:                           ; rows and columns count from 1
        call count
        dec cl
        mov dh, cl
        mov bx, 1
        call parameter
        or al, al
        jz .first_column
        dec al
.first_column:
        mov dl, al
        jmp set_cursor_clamped

csi_erase_display:
        xor bx, bx
        call parameter
        cmp al, 1
        jb erase_to_end_of_screen
        je erase_to_start_of_screen
        cmp al, 2
        jne .done
        jmp clear_screen
.done:
        ret

csi_erase_line:
        xor bx, bx
        call parameter
        cmp al, 1
        jb erase_to_end_of_line
        je erase_to_start_of_line
        cmp al, 2
        jne .done
        jmp erase_line
.done:
        ret

; Every parameter in turn; none at all means 0.
csi_sgr:
        xor bx, bx
.next:
        push bx
        call parameter
        call sgr
        pop bx
        inc bl
        cmp bl, [cs:parameter_count]
        jb .next
        jmp compose_attribute

sgr:                                    ; AL = one SGR parameter
        or al, al
        jz emu_reset
        cmp al, 1
        je .bold
        cmp al, 22
        je .normal_intensity
        cmp al, 5
        je .blink
        cmp al, 25
        je .steady
        cmp al, 7
        je .reverse
        cmp al, 27
        je .positive
        cmp al, 39
        je .default_foreground
        cmp al, 49
        je .default_background
        cmp al, 30
        jb .done
        cmp al, 37
        jbe .foreground
        cmp al, 40
        jb .done
        cmp al, 47
        jbe .background
.done:
        ret
.bold:
        mov byte [cs:bold], 08h
        ret
.normal_intensity:
        mov byte [cs:bold], 0
        ret
.blink:
        mov byte [cs:blink], 80h
        ret
.steady:
        mov byte [cs:blink], 0
        ret
.reverse:
        mov byte [cs:reverse], 1
        ret
.positive:
        mov byte [cs:reverse], 0
        ret
.foreground:
        sub al, 30
        call pc_colour_of
        mov [cs:foreground], al
        ret
.background:
        sub al, 40
        call pc_colour_of
        mov [cs:background], al
        ret
.default_foreground:
        mov al, [cs:normal_attr]
        and al, 07h
        mov [cs:foreground], al
        ret
.default_background:
        mov al, [cs:normal_attr]
        mov cl, 4
        shr al, cl
        and al, 07h
        mov [cs:background], al
        ret

pc_colour_of:                           ; AL = ANSI colour 0-7 -> PC colour
        mov bl, al
        xor bh, bh
        mov al, [cs:bx + pc_colour]
        ret

; The attribute for what is written and erased from now on.
compose_attribute:
        mov al, [cs:foreground]
        mov ah, [cs:background]
        cmp byte [cs:reverse], 0
        je .straight
        xchg al, ah
.straight:
        mov cl, 4
        shl ah, cl
        or al, ah
        or al, [cs:bold]
        or al, [cs:blink]
        mov [cs:attr], al
        mov [cs:blank_attr], al
        ret
